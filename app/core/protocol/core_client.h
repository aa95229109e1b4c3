#pragma once
// CoreClient: one typed operation per core action. Every operation waits for the
// core to be ready, sends one request and turns a missing reply (no answer, a
// failed or interrupted start, a time-out, a lost link) into its fixed no-reply
// value; transport failures never reach the caller as errors.
#include <QCoroTask>
#include <QString>
#include <chrono>
#include <optional>

#include "app/core/lifetime_token.h"
#include "app/core/protocol/core_params.h"
#include "app/core/protocol/core_protocol.h"
#include "app/core/protocol/core_reply.h"
#include "app/proxies/models/proxy_models.h"
#include "app/screens/models/connection_info.h"
#include "app/state/async/completer.h"
#include "app/state/async/timer_factory.h"

namespace qirvo::core {

enum class CoreJsonType { object, array, any };

// Decodes a reply text that carries JSON; a format error or a value of another
// type logs "<label> json.decode 失败: ..." (tag CORE) and gives none.
std::optional<Json> decodeCoreJson(const QString& label, const QString& text, CoreJsonType wanted = CoreJsonType::object);

class CoreClient {
 public:
  virtual ~CoreClient();

  // The readiness of the current process generation (replaced at every start).
  // A client without a start phase is ready at once: by default every such
  // client shares one completer that was made complete.
  virtual async::Completer<void> ready() const { return alwaysReadySignal(); }
  static async::Completer<void> alwaysReadySignal();
  // One request; no value when no reply came, with the reason. Never throws.
  virtual QCoro::Task<CoreReply> request(ActionMethod method, std::optional<std::chrono::milliseconds> timeout,
                                         Json data) = 0;
  // One request whose reply's data `decode` turns into the reply's decoded()
  // value. The stdio core decodes a large reply on its worker; by default the
  // decoder runs here, on the reply of request().
  virtual QCoro::Task<CoreReply> requestDecoded(ActionMethod method, std::optional<std::chrono::milliseconds> timeout,
                                                Json data, CoreReplyDecoder decode);

  // Waits for readiness (at most `timeout` when given), then requests; with a
  // decoder, through requestDecoded.
  QCoro::Task<CoreReply> invoke(ActionMethod method, Json data = nullptr,
                                std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                CoreReplyDecoder decode = {});

  QCoro::Task<std::optional<bool>> initClash(const InitParams& params);
  QCoro::Task<bool> getIsInit();
  QCoro::Task<std::optional<bool>> getIsInitWithin(std::chrono::milliseconds timeout);
  QCoro::Task<QString> setupConfig(const SetupParams& params);
  QCoro::Task<QString> updateConfig(const UpdateParams& params);
  QCoro::Task<QString> changeProxy(const ChangeProxyParams& params);
  QCoro::Task<std::optional<bool>> reloadGeoDatabases();
  QCoro::Task<bool> startListener();
  QCoro::Task<bool> stopListener();
  QCoro::Task<Json> getProxies();
  // The providers; none when no reply came, or (with a warning) when the
  // reply does not decode.
  QCoro::Task<records::List<proxies::ExternalProvider>> getExternalProviders();
  QCoro::Task<QString> getExternalProvider(const QString& name);
  QCoro::Task<QString> updateExternalProvider(const QString& name);
  QCoro::Task<QString> sideLoadExternalProvider(const QString& name, const QString& content);
  QCoro::Task<QString> getTraffic();
  QCoro::Task<QString> getTotalTraffic();
  // The connections; none when no reply came, or (with a warning) when the
  // reply does not decode.
  QCoro::Task<std::optional<screens::ConnectionsSnapshot>> getConnections();
  QCoro::Task<bool> closeConnections();
  QCoro::Task<bool> closeConnection(const QString& id);
  QCoro::Task<> resetTraffic();
  QCoro::Task<QString> asyncTestDelay(const QString& testUrl, const QString& proxyName);
  QCoro::Task<QString> collectTunDiagnostics(const QString& reason);
  QCoro::Task<bool> setCoreCpuProfileEnabled(bool enabled);
  QCoro::Task<bool> updateDns(const QString& servers);
  QCoro::Task<Json> setMacOsNetworkServiceDns(const QString& request);

  static constexpr const char* kSetupConfigNoReply = "核心服务没有响应 setupConfig";

 protected:
  explicit CoreClient(async::TimerFactory& timers) : timers_(timers) {}
  async::TimerFactory& timers() const { return timers_; }
  // Coroutines take this before their first suspension and check it whenever
  // they resume; a concrete client ends it first thing in its destructor.
  LifetimeToken<CoreClient> lifetime() const { return lifetime_.token(); }
  void endLifetime() { lifetime_.end(); }

 private:
  QCoro::Task<QString> invokeText(ActionMethod method, Json data, std::optional<std::chrono::milliseconds> timeout = {});
  QCoro::Task<std::optional<bool>> invokeBool(ActionMethod method, Json data,
                                              std::optional<std::chrono::milliseconds> timeout = {});

  async::TimerFactory& timers_;
  LifetimeAnchor<CoreClient> lifetime_{*this};
};

// The core's record of one external provider: a non-empty JSON reply becomes the
// record, no reply or an undecodable text gives none; a JSON object that is no
// provider record fails with its decoding error.
QCoro::Task<std::optional<proxies::ExternalProvider>> readExternalProvider(CoreClient& core, QString name);

}  // namespace qirvo::core
