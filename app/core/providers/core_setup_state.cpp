/*
 * Publishes the flag only after the counter has moved, so watchers get the new value.
 */
#include "app/core/providers/core_setup_state.h"

namespace qirvo::core {

void CoreSetupCounterNotifier::begin() {
  counter_.begin();
  setState(counter_.inProgress());
}

void CoreSetupCounterNotifier::end() {
  counter_.end();
  setState(counter_.inProgress());
}

}  // namespace qirvo::core
