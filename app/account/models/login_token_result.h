#pragma once
// The outcome of turning a login token into a stored session.
#include <optional>
#include <string>

#include "app/state/records/record.h"

namespace qirvo::account {

// No error message and not superseded: the login succeeded. Superseded: a newer
// login took over, and nothing is to be shown.
struct LoginTokenResult {
  std::optional<std::string> errorMessage;
  bool superseded = false;
  QIRVO_RECORD(LoginTokenResult, errorMessage, superseded)

  bool succeeded() const { return !errorMessage && !superseded; }
};

}  // namespace qirvo::account
