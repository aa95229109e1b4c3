#include "app/core/protocol/core_client.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "app/core/protocol/core_start_errors.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/state/async/with_timeout.h"

namespace qirvo::core {

using namespace std::chrono_literals;

namespace {

std::string dumpText(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

QString replyText(const CoreReply& reply) {
  if (reply && reply->is_string()) return QString::fromStdString(reply->get<std::string>());
  return {};
}

}  // namespace

std::optional<Json> decodeCoreJson(const QString& label, const QString& text, CoreJsonType wanted) {
  const QByteArray utf8 = text.toUtf8();
  try {
    Json j = Json::parse(utf8.constData(), utf8.constData() + utf8.size());
    const bool fits = wanted == CoreJsonType::any || (wanted == CoreJsonType::object && j.is_object()) ||
                      (wanted == CoreJsonType::array && j.is_array());
    if (!fits) {
      shell::appLogger().tagWarn(QStringLiteral("CORE"), label + QStringLiteral(" json.decode 失败: unexpected ") +
                                                             QString::fromUtf8(j.type_name()));
      return std::nullopt;
    }
    return j;
  } catch (const Json::parse_error& e) {
    shell::appLogger().tagWarn(QStringLiteral("CORE"),
                               label + QStringLiteral(" json.decode 失败: ") + shell::describeJsonParseError(e));
    return std::nullopt;
  }
}

CoreClient::~CoreClient() = default;

QCoro::Task<CoreReply> CoreClient::invoke(ActionMethod method, Json data,
                                          std::optional<std::chrono::milliseconds> timeout) {
  auto current = ready();
  for (;;) {
    try {
      if (timeout) co_await async::withTimeout(timers_, current.future(), *timeout);
      else co_await current.future();
      break;
    } catch (const async::TimeoutError&) {
      co_return std::nullopt;
    } catch (const CoreStartException&) {
      co_return std::nullopt;
    } catch (const CoreStartInterrupted&) {
    }
    // Interrupted: a new start may have replaced the readiness meanwhile.
    co_await async::sleepFor(timers_, 0ms);
    auto next = ready();
    if (next == current) co_return std::nullopt;
    current = next;
  }
  co_return co_await request(method, timeout, std::move(data));
}

QCoro::Task<QString> CoreClient::invokeText(ActionMethod method, Json data,
                                            std::optional<std::chrono::milliseconds> timeout) {
  co_return replyText(co_await invoke(method, std::move(data), timeout));
}

QCoro::Task<std::optional<bool>> CoreClient::invokeBool(ActionMethod method, Json data,
                                                        std::optional<std::chrono::milliseconds> timeout) {
  const CoreReply reply = co_await invoke(method, std::move(data), timeout);
  if (reply && reply->is_boolean()) co_return reply->get<bool>();
  co_return std::nullopt;
}

QCoro::Task<std::optional<bool>> CoreClient::initClash(const InitParams& params) {
  co_return co_await invokeBool(ActionMethod::initClash, dumpText(params.toJson()));
}

QCoro::Task<bool> CoreClient::getIsInit() {
  co_return (co_await invokeBool(ActionMethod::getIsInit, nullptr)).value_or(false);
}

QCoro::Task<std::optional<bool>> CoreClient::getIsInitWithin(std::chrono::milliseconds timeout) {
  co_return co_await invokeBool(ActionMethod::getIsInit, nullptr, timeout);
}

QCoro::Task<QString> CoreClient::setupConfig(const SetupParams& params) {
  // A whole configuration can be large: encode it off the UI thread.
  std::string text = co_await QtConcurrent::run([params] { return dumpText(params.toJson()); });
  const CoreReply reply = co_await invoke(ActionMethod::setupConfig, std::move(text));
  if (!reply || !reply->is_string()) co_return QString::fromUtf8(kSetupConfigNoReply);
  co_return QString::fromStdString(reply->get<std::string>());
}

QCoro::Task<QString> CoreClient::updateConfig(const UpdateParams& params) {
  co_return co_await invokeText(ActionMethod::updateConfig, dumpText(params.toJson()));
}

QCoro::Task<QString> CoreClient::changeProxy(const ChangeProxyParams& params) {
  co_return co_await invokeText(ActionMethod::changeProxy, dumpText(params.toJson()));
}

QCoro::Task<std::optional<bool>> CoreClient::reloadGeoDatabases() {
  co_return co_await invokeBool(ActionMethod::reloadGeoDatabases, nullptr);
}

QCoro::Task<bool> CoreClient::startListener() {
  co_return (co_await invokeBool(ActionMethod::startListener, nullptr)).value_or(false);
}

QCoro::Task<bool> CoreClient::stopListener() {
  co_return (co_await invokeBool(ActionMethod::stopListener, nullptr)).value_or(false);
}

QCoro::Task<Json> CoreClient::getProxies() {
  const CoreReply reply = co_await invoke(ActionMethod::getProxies, nullptr);
  if (reply && reply->is_object()) co_return *reply;
  co_return Json::object();
}

QCoro::Task<QString> CoreClient::getExternalProviders() {
  co_return co_await invokeText(ActionMethod::getExternalProviders, nullptr);
}

QCoro::Task<QString> CoreClient::getExternalProvider(const QString& name) {
  co_return co_await invokeText(ActionMethod::getExternalProvider, name.toStdString());
}

QCoro::Task<QString> CoreClient::updateExternalProvider(const QString& name) {
  co_return co_await invokeText(ActionMethod::updateExternalProvider, name.toStdString());
}

QCoro::Task<QString> CoreClient::sideLoadExternalProvider(const QString& name, const QString& content) {
  Json data = Json::object();
  data["providerName"] = name.toStdString();
  data["data"] = content.toStdString();
  co_return co_await invokeText(ActionMethod::sideLoadExternalProvider, dumpText(data));
}

QCoro::Task<QString> CoreClient::getTraffic() { co_return co_await invokeText(ActionMethod::getTraffic, false); }

QCoro::Task<QString> CoreClient::getTotalTraffic() {
  co_return co_await invokeText(ActionMethod::getTotalTraffic, false);
}

QCoro::Task<QString> CoreClient::getConnections() {
  co_return co_await invokeText(ActionMethod::getConnections, nullptr);
}

QCoro::Task<bool> CoreClient::closeConnections() {
  co_return (co_await invokeBool(ActionMethod::closeConnections, nullptr)).value_or(false);
}

QCoro::Task<bool> CoreClient::closeConnection(const QString& id) {
  co_return (co_await invokeBool(ActionMethod::closeConnection, id.toStdString())).value_or(false);
}

QCoro::Task<> CoreClient::resetTraffic() {
  try {
    co_await invoke(ActionMethod::resetTraffic, nullptr);
  } catch (const std::exception& e) {
    shell::appLogger().tagWarn(QStringLiteral("IPC"), QStringLiteral("resetTraffic failed: ") + shell::describeErrorForLog(e));
  }
}

QCoro::Task<QString> CoreClient::asyncTestDelay(const QString& testUrl, const QString& proxyName) {
  Json data = Json::object();
  data["proxy-name"] = proxyName.toStdString();
  data["timeout"] = 5000;
  data["test-url"] = testUrl.toStdString();
  const CoreReply reply = co_await invoke(ActionMethod::asyncTestDelay, dumpText(data), 6s);
  if (reply && reply->is_string()) co_return QString::fromStdString(reply->get<std::string>());
  Json delay = Json::object();
  delay["name"] = proxyName.toStdString();
  delay["url"] = testUrl.toStdString();
  delay["value"] = -1;
  co_return QString::fromStdString(dumpText(delay));
}

QCoro::Task<QString> CoreClient::collectTunDiagnostics(const QString& reason) {
  co_return co_await invokeText(ActionMethod::collectTunDiagnostics, reason.toStdString(), 8s);
}

QCoro::Task<bool> CoreClient::setCoreCpuProfileEnabled(bool enabled) {
  co_return (co_await invokeBool(ActionMethod::setCoreCpuProfileEnabled, enabled)).value_or(false);
}

QCoro::Task<bool> CoreClient::updateDns(const QString& servers) {
  co_return (co_await invokeBool(ActionMethod::updateDns, servers.toStdString(), 5s)).value_or(false);
}

QCoro::Task<Json> CoreClient::setMacOsNetworkServiceDns(const QString& request) {
  const CoreReply reply = co_await invoke(ActionMethod::setMacOsNetworkServiceDns, request.toStdString(), 8s);
  if (reply && reply->is_object()) co_return *reply;
  co_return Json::object();
}

}  // namespace qirvo::core
