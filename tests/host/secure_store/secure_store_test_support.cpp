#include "tests/host/secure_store/secure_store_test_support.h"

#include "host/lib/secure_store/storage_crypto.h"
#include "tests/support/temp_dir.h"

namespace qirvo::host::test {

std::filesystem::path testdataPath(const std::string& name) {
  return std::filesystem::path(QIRVO_SECURE_STORE_TESTDATA) / name;
}

const std::string& testKeyPem() {
  static const std::string pem = qirvo::test::readFile(testdataPath("test_only_rsa3072_key.pem"));
  return pem;
}

const std::string& otherKeyPem() {
  static const std::string pem = RsaPrivateKey::generatePem(2048);
  return pem;
}

unsigned modeOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

}  // namespace qirvo::host::test
