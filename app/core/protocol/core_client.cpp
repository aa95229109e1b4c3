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

std::optional<bool> asBool(const CoreReply& reply) {
  if (reply && reply->is_boolean()) return reply->get<bool>();
  return std::nullopt;
}

QString replyText(const CoreReply& reply) {
  if (reply && reply->is_string()) return QString::fromStdString(reply->get<std::string>());
  return {};
}

// A text reply's records, or why there are none. Made where the reply is
// decoded: the text is parsed as it came, never turned into a QString.
template <class T>
struct DecodedText {
  std::optional<T> value;
  QString failure;  // empty: none
};

// The non-empty text of a reply's data; none for any other data.
const std::string* replyTextOf(const Json& data) {
  if (!data.is_string()) return nullptr;
  const std::string& text = data.get_ref<const std::string&>();
  return text.empty() ? nullptr : &text;
}

std::any decodeProviders(Json&& data) {
  DecodedText<records::List<proxies::ExternalProvider>> out;
  const std::string* text = replyTextOf(data);
  if (!text) return out;
  try {
    const Json list = Json::parse(*text);
    if (!list.is_array()) {
      out.failure = QStringLiteral("expected a list, got ") + QString::fromUtf8(list.type_name());
      return out;
    }
    std::vector<proxies::ExternalProvider> providers;
    providers.reserve(list.size());
    for (const Json& item : list) providers.push_back(proxies::ExternalProvider::fromJson(item));
    out.value = records::List<proxies::ExternalProvider>(std::move(providers));
  } catch (const std::exception& e) {
    out.failure = shell::describeErrorForLog(e);
  }
  return out;
}

std::any decodeConnections(Json&& data) {
  DecodedText<screens::ConnectionsSnapshot> out;
  const std::string* text = replyTextOf(data);
  if (!text) return out;
  try {
    const Json snapshot = Json::parse(*text);
    if (!snapshot.is_object()) {
      out.failure = QStringLiteral("unexpected ") + QString::fromUtf8(snapshot.type_name());
      return out;
    }
    out.value = screens::ConnectionsSnapshot::fromJson(snapshot);
  } catch (const std::exception& e) {
    out.failure = shell::describeErrorForLog(e);
  }
  return out;
}

// The records of a decoded text reply; a failure is logged as "<label>
// json.decode 失败: ..." (tag CORE).
template <class T>
std::optional<T> takeDecoded(const CoreReply& reply, const QString& label) {
  const auto* decoded = reply.decodedAs<DecodedText<T>>();
  if (!decoded) return std::nullopt;
  if (!decoded->failure.isEmpty())
    shell::appLogger().tagWarn(QStringLiteral("CORE"), label + QStringLiteral(" json.decode 失败: ") + decoded->failure);
  return decoded->value;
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

async::Completer<void> CoreClient::alwaysReadySignal() {
  static const async::Completer<void> ready = [] {
    async::Completer<void> c;
    c.complete();
    return c;
  }();
  return ready;
}

QString describeNoReply(CoreNoReply why) {
  switch (why) {
    case CoreNoReply::timedOut:
      return QStringLiteral("timed out");
    case CoreNoReply::linkLost:
      return QStringLiteral("link lost");
    case CoreNoReply::notStarted:
      return QStringLiteral("core not started");
    case CoreNoReply::stopped:
      return QStringLiteral("core stopped");
    case CoreNoReply::undecodable:
      return QStringLiteral("undecodable reply");
    case CoreNoReply::unknown:
      break;
  }
  return QStringLiteral("no reply");
}

QCoro::Task<CoreReply> CoreClient::invoke(ActionMethod method, Json data,
                                          std::optional<std::chrono::milliseconds> timeout, CoreReplyDecoder decode) {
  const auto self = lifetime();
  auto current = ready();
  for (;;) {
    try {
      auto readiness = current.future();
      if (timeout) {
        auto bounded = async::withTimeout(timers_, readiness, *timeout);
        co_await std::move(bounded);
      } else {
        co_await readiness;
      }
      break;
    } catch (const async::TimeoutError&) {
      co_return CoreNoReply::timedOut;
    } catch (const CoreStartException&) {
      co_return CoreNoReply::notStarted;
    } catch (const CoreStartInterrupted&) {
    }
    // Interrupted: a new start may have replaced the readiness meanwhile.
    co_await async::sleepFor(timers_, 0ms);
    if (!self) co_return CoreNoReply::stopped;
    auto next = ready();
    if (next == current) co_return CoreNoReply::notStarted;
    current = next;
  }
  if (!self) co_return CoreNoReply::stopped;
  auto call = decode ? requestDecoded(method, timeout, std::move(data), std::move(decode))
                     : request(method, timeout, std::move(data));
  co_return co_await std::move(call);
}

QCoro::Task<CoreReply> CoreClient::requestDecoded(ActionMethod method, std::optional<std::chrono::milliseconds> timeout,
                                                  Json data, CoreReplyDecoder decode) {
  auto call = request(method, timeout, std::move(data));
  CoreReply reply = co_await std::move(call);
  if (!reply || !decode) co_return reply;
  co_return CoreReply::decodedReply(decode(*std::move(reply)));
}

QCoro::Task<QString> CoreClient::invokeText(ActionMethod method, Json data,
                                            std::optional<std::chrono::milliseconds> timeout) {
  auto call = invoke(method, std::move(data), timeout);
  co_return replyText(co_await std::move(call));
}

QCoro::Task<std::optional<bool>> CoreClient::invokeBool(ActionMethod method, Json data,
                                                        std::optional<std::chrono::milliseconds> timeout) {
  auto call = invoke(method, std::move(data), timeout);
  co_return asBool(co_await std::move(call));
}

QCoro::Task<std::optional<bool>> CoreClient::initClash(const InitParams& params) {
  auto call = invokeBool(ActionMethod::initClash, dumpText(params.toJson()));
  co_return co_await std::move(call);
}

QCoro::Task<bool> CoreClient::getIsInit() {
  // Polled often: one coroutine less than through invokeBool.
  auto call = invoke(ActionMethod::getIsInit, nullptr);
  co_return asBool(co_await std::move(call)).value_or(false);
}

QCoro::Task<std::optional<bool>> CoreClient::getIsInitWithin(std::chrono::milliseconds timeout) {
  auto call = invokeBool(ActionMethod::getIsInit, nullptr, timeout);
  co_return co_await std::move(call);
}

QCoro::Task<QString> CoreClient::setupConfig(const SetupParams& params) {
  // A whole configuration can be large: encode it off the UI thread.
  auto encode = [params] { return dumpText(params.toJson()); };
  QFuture<std::string> encoded = QtConcurrent::run(std::move(encode));
  const auto self = lifetime();
  std::string text = co_await encoded;
  if (!self) co_return QString::fromUtf8(kSetupConfigNoReply);
  auto call = invoke(ActionMethod::setupConfig, std::move(text));
  const CoreReply reply = co_await std::move(call);
  if (!reply || !reply->is_string()) co_return QString::fromUtf8(kSetupConfigNoReply);
  co_return QString::fromStdString(reply->get<std::string>());
}

QCoro::Task<QString> CoreClient::updateConfig(const UpdateParams& params) {
  auto call = invokeText(ActionMethod::updateConfig, dumpText(params.toJson()));
  co_return co_await std::move(call);
}

QCoro::Task<QString> CoreClient::changeProxy(const ChangeProxyParams& params) {
  auto call = invokeText(ActionMethod::changeProxy, dumpText(params.toJson()));
  co_return co_await std::move(call);
}

QCoro::Task<std::optional<bool>> CoreClient::reloadGeoDatabases() {
  auto call = invokeBool(ActionMethod::reloadGeoDatabases, nullptr);
  co_return co_await std::move(call);
}

QCoro::Task<bool> CoreClient::startListener() {
  auto call = invokeBool(ActionMethod::startListener, nullptr);
  co_return (co_await std::move(call)).value_or(false);
}

QCoro::Task<bool> CoreClient::stopListener() {
  auto call = invokeBool(ActionMethod::stopListener, nullptr);
  co_return (co_await std::move(call)).value_or(false);
}

QCoro::Task<Json> CoreClient::getProxies() {
  auto call = invoke(ActionMethod::getProxies, nullptr);
  const CoreReply reply = co_await std::move(call);
  if (reply && reply->is_object()) co_return *reply;
  co_return Json::object();
}

QCoro::Task<records::List<proxies::ExternalProvider>> CoreClient::getExternalProviders() {
  auto call = invoke(ActionMethod::getExternalProviders, nullptr, std::nullopt, decodeProviders);
  const CoreReply reply = co_await std::move(call);
  co_return takeDecoded<records::List<proxies::ExternalProvider>>(reply, QStringLiteral("getExternalProviders"))
      .value_or(records::List<proxies::ExternalProvider>{});
}

QCoro::Task<QString> CoreClient::getExternalProvider(const QString& name) {
  auto call = invokeText(ActionMethod::getExternalProvider, name.toStdString());
  co_return co_await std::move(call);
}

QCoro::Task<std::optional<proxies::ExternalProvider>> readExternalProvider(CoreClient& core, QString name) {
  auto call = core.getExternalProvider(name);
  const QString text = co_await std::move(call);
  if (text.isEmpty()) co_return std::nullopt;
  const auto json = decodeCoreJson(QStringLiteral("getExternalProvider"), text);
  if (!json) co_return std::nullopt;
  co_return proxies::ExternalProvider::fromJson(*json);
}

QCoro::Task<QString> CoreClient::updateExternalProvider(const QString& name) {
  auto call = invokeText(ActionMethod::updateExternalProvider, name.toStdString());
  co_return co_await std::move(call);
}

QCoro::Task<QString> CoreClient::sideLoadExternalProvider(const QString& name, const QString& content) {
  Json data = Json::object();
  data["providerName"] = name.toStdString();
  data["data"] = content.toStdString();
  auto call = invokeText(ActionMethod::sideLoadExternalProvider, dumpText(data));
  co_return co_await std::move(call);
}

QCoro::Task<QString> CoreClient::getTraffic() {
  auto call = invokeText(ActionMethod::getTraffic, false);
  co_return co_await std::move(call);
}

QCoro::Task<QString> CoreClient::getTotalTraffic() {
  auto call = invokeText(ActionMethod::getTotalTraffic, false);
  co_return co_await std::move(call);
}

QCoro::Task<std::optional<screens::ConnectionsSnapshot>> CoreClient::getConnections() {
  auto call = invoke(ActionMethod::getConnections, nullptr, std::nullopt, decodeConnections);
  const CoreReply reply = co_await std::move(call);
  co_return takeDecoded<screens::ConnectionsSnapshot>(reply, QStringLiteral("getConnections"));
}

QCoro::Task<bool> CoreClient::closeConnections() {
  auto call = invokeBool(ActionMethod::closeConnections, nullptr);
  co_return (co_await std::move(call)).value_or(false);
}

QCoro::Task<bool> CoreClient::closeConnection(const QString& id) {
  auto call = invokeBool(ActionMethod::closeConnection, id.toStdString());
  co_return (co_await std::move(call)).value_or(false);
}

QCoro::Task<> CoreClient::resetTraffic() {
  try {
    auto call = invoke(ActionMethod::resetTraffic, nullptr);
    co_await std::move(call);
  } catch (const std::exception& e) {
    shell::appLogger().tagWarn(QStringLiteral("IPC"), QStringLiteral("resetTraffic failed: ") + shell::describeErrorForLog(e));
  }
}

QCoro::Task<QString> CoreClient::asyncTestDelay(const QString& testUrl, const QString& proxyName) {
  Json data = Json::object();
  data["proxy-name"] = proxyName.toStdString();
  data["timeout"] = 5000;
  data["test-url"] = testUrl.toStdString();
  auto call = invoke(ActionMethod::asyncTestDelay, dumpText(data), 6s);
  const CoreReply reply = co_await std::move(call);
  if (reply && reply->is_string()) co_return QString::fromStdString(reply->get<std::string>());
  Json delay = Json::object();
  delay["name"] = proxyName.toStdString();
  delay["url"] = testUrl.toStdString();
  delay["value"] = -1;
  co_return QString::fromStdString(dumpText(delay));
}

QCoro::Task<QString> CoreClient::collectTunDiagnostics(const QString& reason) {
  auto call = invokeText(ActionMethod::collectTunDiagnostics, reason.toStdString(), 8s);
  co_return co_await std::move(call);
}

QCoro::Task<bool> CoreClient::setCoreCpuProfileEnabled(bool enabled) {
  auto call = invokeBool(ActionMethod::setCoreCpuProfileEnabled, enabled);
  co_return (co_await std::move(call)).value_or(false);
}

QCoro::Task<bool> CoreClient::updateDns(const QString& servers) {
  auto call = invokeBool(ActionMethod::updateDns, servers.toStdString(), 5s);
  co_return (co_await std::move(call)).value_or(false);
}

QCoro::Task<Json> CoreClient::setMacOsNetworkServiceDns(const QString& request) {
  auto call = invoke(ActionMethod::setMacOsNetworkServiceDns, request.toStdString(), 8s);
  const CoreReply reply = co_await std::move(call);
  if (reply && reply->is_object()) co_return *reply;
  co_return Json::object();
}

}  // namespace qirvo::core
