// Errors of the provider container that callers tell apart from build errors.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace qirvo::state {

// A value was requested in a state where it cannot be given, most often a
// start-up value read in a container that lacks its override.
class StateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
  // "<what> requested before initialization"
  static StateError requestedBeforeInitialization(std::string_view what) {
    return StateError(std::string(what) + " requested before initialization");
  }
};

// A provider's build depends on itself, directly or through others.
class CircularDependencyError : public StateError {
 public:
  using StateError::StateError;
};

}  // namespace qirvo::state
