/*
 * Supplies the default close handler, which logs the request and leaves the application running,
 * so a caller can use the provider's value before a host binds its own.
 */
#include "app/ui/shell/app_shutdown.h"

#include "app/shell/logging/app_logger.h"

namespace qirvo::ui {

namespace {
class NoWindowShutdown final : public AppShutdown {
 public:
  void handleCloseRequest() override {
    shell::AppLogger::logInfo(QStringLiteral("NAV"), QStringLiteral("close request without a window"));
  }
};
}  // namespace

const state::Provider<std::shared_ptr<AppShutdown>> appShutdownProvider{
    "appShutdownProvider", [](state::Ref&) -> std::shared_ptr<AppShutdown> { return std::make_shared<NoWindowShutdown>(); },
    state::Lifetime::keepAlive};

}  // namespace qirvo::ui
