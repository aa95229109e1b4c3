/*
 * The host's current launch-at-login state is read first and written only on a difference, so
 * enabled while true is wanted ends without a write or a log line.
 */
#include "app/shell/ui/launch_at_startup_service.h"

#include "app/platform/host_channel_clients.h"
#include "app/shell/logging/app_logger.h"

namespace qirvo::shell {

QCoro::Task<void> LaunchAtStartupService::updateStatus(bool wanted) {
  // The coroutine keeps its own share of the client, so the client survives if the service is
  // destroyed during a wait.
  const std::shared_ptr<platform::LaunchAtStartupClient> client = client_;
  QString failure;
  try {
    auto reading = client->isEnabled();
    const bool enabled = co_await reading;
    if (enabled == wanted) co_return;
    auto setting = client->setEnabled(wanted);
    co_await setting;
    AppLogger::logInfo(QStringLiteral("AUTO_LAUNCH"), wanted ? QStringLiteral("enabled") : QStringLiteral("disabled"));
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  } catch (...) {
    failure = QStringLiteral("unknown error");
  }
  if (!failure.isEmpty())
    AppLogger::logWarning(QStringLiteral("AUTO_LAUNCH"), QStringLiteral("launch at login not updated: ") + failure);
}

}  // namespace qirvo::shell
