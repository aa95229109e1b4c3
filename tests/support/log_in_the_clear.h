#pragma once
// Log values in the clear while the guard lives, so a test can read the lines
// it checks; the earlier setting comes back when it ends.
#include "app/shell/sensitive/sensitive_value.h"

namespace qirvo::test {

class LogInTheClear {
 public:
  LogInTheClear() : was_(shell::sensitiveEncryptEnabled()) { shell::setSensitiveEncryptEnabled(false); }
  ~LogInTheClear() { shell::setSensitiveEncryptEnabled(was_); }
  LogInTheClear(const LogInTheClear&) = delete;
  LogInTheClear& operator=(const LogInTheClear&) = delete;

 private:
  bool was_;
};

}  // namespace qirvo::test
