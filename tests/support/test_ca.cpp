#include "tests/support/test_ca.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

#include "app/platform/spawn.h"
#include "tests/support/temp_dir.h"

namespace qirvo::test {

namespace {

void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = platform::runBlocking(argv, std::chrono::seconds(30));
  if (!r.started || r.exitCode != 0) throw std::runtime_error("openssl failed: " + r.startError + r.err);
}

bool isIp(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

std::mutex& mu() {
  static std::mutex m;
  return m;
}

}  // namespace

TestCa& TestCa::instance() {
  static TestCa ca;
  return ca;
}

TestCa::TestCa() {
  const char* env = std::getenv("QIRVO_TEST_CA_DIR");
  if (env && *env && std::filesystem::exists(std::filesystem::path(env) / "ca.pem")) {
    dir_ = env;
    return;
  }
  const char* base = std::getenv("QIRVO_TEST_TMP");
  std::filesystem::path root = base && *base ? base : std::filesystem::temp_directory_path();
  dir_ = root / ("test-ca-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir_);
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
           "-subj", "/CN=Qirvo Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
           "keyUsage=critical,keyCertSign,cRLSign", "-keyout", (dir_ / "ca.key").string(), "-out",
           (dir_ / "ca.pem").string()});
}

std::string TestCa::caPemText() const { return readFile(caPem()); }

IssuedCert TestCa::issue(const std::vector<std::string>& names) {
  std::lock_guard lock(mu());
  std::string id, san;
  for (const auto& n : names) {
    id += (id.empty() ? "" : "_") + n;
    san += (san.empty() ? "" : ",") + std::string(isIp(n) ? "IP:" : "DNS:") + n;
  }
  for (auto& c : id)
    if (c == ':' || c == '/' || c == '*') c = '_';
  // Certificates issued by this process live beside the CA under a per-process name.
  std::filesystem::path base = dir_ / ("leaf-" + std::to_string(getpid()) + "-" + id);
  IssuedCert out{base.string() + ".pem", base.string() + ".key"};
  if (std::filesystem::exists(out.certPem)) return out;
  std::string csr = base.string() + ".csr", ext = base.string() + ".ext";
  writeFile(ext, "subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
           "/CN=" + names.front(), "-keyout", out.keyPem.string(), "-out", csr});
  openssl({"x509", "-req", "-in", csr, "-CA", caPem().string(), "-CAkey", (dir_ / "ca.key").string(),
           "-CAcreateserial", "-CAserial", base.string() + ".srl", "-days", "2", "-extfile", ext, "-out",
           out.certPem.string()});
  return out;
}

}  // namespace qirvo::test
