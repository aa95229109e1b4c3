#pragma once
// The test CA of this run: made once with the openssl tool (scripts/run-tests
// makes it and exports QIRVO_TEST_CA_DIR; a test program run by hand makes its
// own). Issues server certificates for loopback TLS peers.
#include <filesystem>
#include <string>
#include <vector>

namespace qirvo::test {

struct IssuedCert {
  std::filesystem::path certPem;  // leaf certificate
  std::filesystem::path keyPem;   // its private key
};

class TestCa {
 public:
  static TestCa& instance();

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path caPem() const { return dir_ / "ca.pem"; }
  std::string caPemText() const;

  // A server certificate for the given DNS names and IP addresses ("127.0.0.1"),
  // signed by the CA; cached by the name list.
  IssuedCert issue(const std::vector<std::string>& names);

 private:
  TestCa();
  std::filesystem::path dir_;
};

}  // namespace qirvo::test
