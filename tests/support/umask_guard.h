#pragma once
// Sets the process umask for a scope, so a test can show that a file's mode comes
// from the code that made it and not from the umask it happened to run under.
#include <sys/stat.h>

namespace qirvo::test {

class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(previous_); }
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;

 private:
  mode_t previous_;
};

}  // namespace qirvo::test
