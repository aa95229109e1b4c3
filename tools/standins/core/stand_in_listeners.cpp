// The StandInCore side of the real listeners: startListener binds what the
// configuration and the live settings ask for, stopListener releases it, and a
// changed port while they run rebinds them. Without QIRVO_STANDIN_LISTENERS=1
// the listeners stay simulated and no network socket is opened.
#include "tools/standins/core/stand_in_core.h"

namespace qirvo::standin {

StandInCore::Reply StandInCore::switchListeners(bool on) {
  if (!listeners_) {
    listening_ = on;
    return {true};
  }
  if (!on) {
    listeners_->stop();
    listening_ = false;
    return {true};
  }
  if (auto error = listeners_->start(listenerSpecs(config_, liveSettings_))) {
    listening_ = false;
    logAtLevel("error", *error);
    return {false};
  }
  listening_ = true;
  return {true};
}

void StandInCore::rebindListeners() {
  if (!listeners_ || !listening_) return;
  const std::vector<ListenerSpec> wanted = listenerSpecs(config_, liveSettings_);
  if (wanted == listeners_->specs()) return;
  if (auto error = listeners_->start(wanted)) {
    listening_ = false;
    logAtLevel("error", *error);
  }
}

}  // namespace qirvo::standin
