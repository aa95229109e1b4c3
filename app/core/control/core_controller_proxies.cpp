// The proxies subsystem's reads through the core controller: the external
// providers and single latency tests.
#include "app/core/controller/core_controller.h"
#include "app/core/protocol/core_client.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"

namespace qirvo::core {

// The client decodes the list where the reply is read (off the UI thread for a
// large one).
QCoro::Task<records::List<proxies::ExternalProvider>> CoreController::getExternalProviders() {
  auto call = client_.getExternalProviders();
  co_return co_await std::move(call);
}

QCoro::Task<std::optional<proxies::ExternalProvider>> CoreController::getExternalProvider(QString name) {
  auto read = readExternalProvider(client_, name);
  co_return co_await std::move(read);
}

QCoro::Task<QString> CoreController::updateExternalProvider(QString name) {
  auto call = client_.updateExternalProvider(name);
  co_return co_await std::move(call);
}

// The data is the JSON text {"providerName", "data"}.
QCoro::Task<QString> CoreController::sideLoadExternalProvider(QString name, QString content) {
  auto call = client_.sideLoadExternalProvider(name, content);
  co_return co_await std::move(call);
}

QCoro::Task<proxies::Delay> CoreController::getDelay(QString testUrl, QString proxyName) {
  proxies::Delay none{.name = proxyName.toStdString(), .url = testUrl.toStdString(), .value = std::nullopt};
  auto call = client_.asyncTestDelay(testUrl, proxyName);
  const QString text = co_await std::move(call);
  if (text.isEmpty()) co_return none;
  const std::optional<Json> json = decodeCoreJson(QStringLiteral("getDelay"), text);
  if (!json) co_return none;
  try {
    co_return proxies::Delay::fromJson(*json);
  } catch (const records::DecodeError& e) {
    shell::appLogger().tagWarn(QStringLiteral("CORE"),
                               QStringLiteral("getDelay json.decode 失败: ") + shell::describeErrorForLog(e));
    co_return none;
  }
}

}  // namespace qirvo::core
