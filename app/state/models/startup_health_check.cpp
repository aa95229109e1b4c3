#include "app/state/models/startup_health_check.h"

#include "app/shell/logging/app_logger.h"

namespace qirvo::state {

StartupHealthCheck::StartupHealthCheck(std::function<bool()> preCheck, Navigator navigator)
    : preCheck_(std::move(preCheck)), navigator_(std::move(navigator)) {}

StartupHealthReport StartupHealthCheck::run() {
  if (preCheck_) (void)preCheck_();
  std::vector<std::string> problems;
  const bool ready = (navigator_.hasCurrentContext && navigator_.hasCurrentContext()) ||
                     (navigator_.hasStateContext && navigator_.hasStateContext());
  if (!ready) problems.emplace_back("navigatorKey has no context/state during init");
  if (!problemsLogged_) {
    for (const std::string& p : problems) shell::appLogger().tagWarn(QStringLiteral("HEALTH"), QString::fromStdString(p));
    problemsLogged_ = true;
  }
  return StartupHealthReport{.enabled = true, .navigatorReady = ready, .problems = records::List<std::string>(problems)};
}

}  // namespace qirvo::state

namespace qirvo::ui {

state::StartupHealthCheck::Navigator healthCheckNavigator(std::shared_ptr<NavigatorHandle> handle) {
  auto attached = [handle] { return handle->isAttached(); };
  return {attached, attached};
}

}  // namespace qirvo::ui
