// The proxies subsystem's reads through the core controller: the external
// providers and single latency tests.
#include <QtConcurrent>
#include <QCoroFuture>

#include "app/core/controller/core_controller.h"
#include "app/core/protocol/core_client.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"

namespace qirvo::core {
namespace {

// The worker's outcome travels as a value, so a decode failure keeps its text.
struct ProvidersDecode {
  records::List<proxies::ExternalProvider> providers;
  std::optional<QString> failure;
};

ProvidersDecode decodeProviders(const QByteArray& utf8) {
  try {
    const Json list = Json::parse(utf8.constData(), utf8.constData() + utf8.size());
    if (!list.is_array()) return {{}, QStringLiteral("expected a list, got ") + QString::fromUtf8(list.type_name())};
    std::vector<proxies::ExternalProvider> out;
    out.reserve(list.size());
    for (const Json& item : list) out.push_back(proxies::ExternalProvider::fromJson(item));
    return {records::List<proxies::ExternalProvider>(std::move(out)), std::nullopt};
  } catch (const std::exception& e) {
    return {{}, shell::describeErrorForLog(e)};
  }
}

}  // namespace

QCoro::Task<records::List<proxies::ExternalProvider>> CoreController::getExternalProviders() {
  auto call = client_.getExternalProviders();
  const QString text = co_await std::move(call);
  if (text.isEmpty()) co_return records::List<proxies::ExternalProvider>{};
  QFuture<ProvidersDecode> work = QtConcurrent::run([utf8 = text.toUtf8()] { return decodeProviders(utf8); });
  ProvidersDecode decoded = co_await work;
  if (decoded.failure) {
    shell::appLogger().tagWarn(QStringLiteral("CORE"),
                               QStringLiteral("getExternalProviders json.decode 失败: ") + *decoded.failure);
    co_return records::List<proxies::ExternalProvider>{};
  }
  co_return decoded.providers;
}

QCoro::Task<std::optional<proxies::ExternalProvider>> CoreController::getExternalProvider(QString name) {
  auto read = readExternalProvider(client_, name);
  co_return co_await std::move(read);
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
