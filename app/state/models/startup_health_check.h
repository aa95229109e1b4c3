// The start-up check of what the VPN life cycle needs from the user interface:
// that the root navigator is attached. The problems are logged once per
// check object, on its first run.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/state/records/record.h"
#include "app/ui/ports/navigator_handle.h"

namespace qirvo::state {

struct StartupHealthReport {
  bool enabled = true;  // the VPN life cycle may run; always true
  bool navigatorReady = false;
  records::List<std::string> problems;
  QIRVO_RECORD(StartupHealthReport, enabled, navigatorReady, problems)
};

class StartupHealthCheck {
 public:
  // How the check reaches the root navigator; the UI shell fills these in
  // from its navigator handle.
  struct Navigator {
    std::function<bool()> hasCurrentContext;  // the navigator's current context exists
    std::function<bool()> hasStateContext;    // its current state exists and has a context
  };

  StartupHealthCheck(std::function<bool()> preCheck, Navigator navigator);

  // Calls the pre-check (its answer is not used), then inspects the navigator.
  StartupHealthReport run();
  bool problemsLogged() const { return problemsLogged_; }

 private:
  std::function<bool()> preCheck_;
  Navigator navigator_;
  bool problemsLogged_ = false;
};

}  // namespace qirvo::state

namespace qirvo::ui {

// The start-up health check's view of the root navigator, through its handle.
// The key's context comes from the navigator's own state, so both lookups ask
// the same thing.
state::StartupHealthCheck::Navigator healthCheckNavigator(std::shared_ptr<NavigatorHandle> handle);

}  // namespace qirvo::ui
