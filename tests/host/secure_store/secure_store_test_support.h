#pragma once
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace qirvo::host::test {

std::filesystem::path testdataPath(const std::string& name);
// The committed test-only RSA 3072 key.
const std::string& testKeyPem();
// A second key, made once per run, for "another key under the tag".
const std::string& otherKeyPem();
// Permission bits of a path (without the file type).
unsigned modeOf(const std::filesystem::path& path);

class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(previous_); }

 private:
  mode_t previous_;
};

}  // namespace qirvo::host::test
