#pragma once
// The application's one facade over the core client: initialises the core once
// per process generation (geo data files, initClash, the optional CPU profile, a
// check of the geo databases), hands generated configurations to it, and keeps
// an epoch telling whether the running core has accepted one since its start.
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/lifetime_token.h"
#include "app/core/protocol/core_params.h"
#include "app/core/protocol/core_protocol.h"
#include "app/proxies/models/proxy_models.h"
#include "app/screens/models/connection_info.h"
#include "app/state/async/completer.h"
#include "app/state/values/traffic.h"

namespace qirvo::network {
class GeoDataPreparer;
struct GeoInitResult;
struct ServiceDnsResult;
}  // namespace qirvo::network

namespace qirvo::core {

class CoreClient;
class StdioProcessCoreBase;

// The start and stop of the process behind a core client. A client without a
// start phase has none: it counts as started and is ready once its ready
// signal has completed.
class CoreProcessControl {
 public:
  virtual ~CoreProcessControl() = default;
  // Starts a new process generation; the empty text means started. A start
  // failure may be thrown instead.
  virtual QCoro::Task<QString> preload() = 0;
  virtual QCoro::Task<> shutdown() = 0;
  virtual bool isReady() const = 0;
};

enum class CoreInitFailureKind { geo, core };

struct CoreInitFailure {
  CoreInitFailureKind kind = CoreInitFailureKind::core;
  QString message;

  QString describe() const;
  // {"kind": name, "details": message}; "details" only when there is a message.
  Json toMap() const;
  bool operator==(const CoreInitFailure&) const = default;
};

// The translated headline of a failure.
QString coreInitFailureMessage(const CoreInitFailure& failure);
// The headline, then "\n" and the message when there is one.
QString coreInitFailureText(const CoreInitFailure& failure);

struct CoreInitResult {
  std::optional<CoreInitFailure> failure;
  static const CoreInitResult& success();
  // Throws std::logic_error ("Core init succeeded") when there is none.
  const CoreInitFailure& failureOrThrow() const;
};

// The time-outs of the controller's own actions; tests shrink them.
struct CoreControllerLimits {
  std::chrono::milliseconds updateDnsTimeout{5000};
  std::chrono::milliseconds serviceDnsTimeout{8000};
};

class CoreController {
 public:
  struct Sources {
    std::function<QString()> homeDir;
    std::function<SetupParams()> setupParams;
    std::function<bool()> cpuProfileEnabled;  // read at each use
    // A runtime-log event (name, data).
    std::function<void(const QString&, const Json&)> logImportant;
    // An error record (error, source).
    std::function<void(std::exception_ptr, const QString&)> recordError;
    // A line of the runtime log.
    std::function<void(const QString&)> addRuntimeLog;
  };

  // Over a client without a start phase (or with `process` driving it).
  CoreController(CoreClient& client, network::GeoDataPreparer& geo, Sources sources,
                 std::unique_ptr<CoreProcessControl> process = nullptr);
  // Over the stdio core process, which it starts and shuts down.
  CoreController(StdioProcessCoreBase& process, network::GeoDataPreparer& geo, Sources sources);
  ~CoreController();
  CoreController(const CoreController&) = delete;
  CoreController& operator=(const CoreController&) = delete;

  CoreClient& coreClient() const { return client_; }

  QCoro::Task<CoreInitResult> init(int version);
  std::optional<int> initVersion() const { return initVersion_; }
  // What a new process generation does to the controller (preload, shutdown).
  void forgetPendingInit() { pendingInit_.reset(); }

  QCoro::Task<std::optional<CoreInitFailure>> verifyGeoDatabases(QString homeDir);
  QCoro::Task<std::optional<bool>> reloadGeoDatabases();
  QCoro::Task<QString> setupConfig(QString config);
  QCoro::Task<> ensureInitialized();
  QCoro::Task<bool> getIsInit();
  // None when no reply came within `timeout`.
  QCoro::Task<std::optional<bool>> getIsInitWithin(std::chrono::milliseconds timeout);

  // Forgets the running init, bumps the epoch and starts the core process; the
  // empty text means started. A start failure of the stdio core is thrown.
  QCoro::Task<QString> preload();
  // Runtime-log event "Core shutdown", forgets the running init, bumps the
  // epoch, then waits for the process to stop.
  QCoro::Task<> shutdown();
  bool isCoreReady() const;

  // On true, logs the TUN diagnostics ("after-startListener") in the background.
  QCoro::Task<bool> startListener();
  QCoro::Task<bool> stopListener();
  QCoro::Task<> resetTraffic();
  // Sent without waiting for the reply.
  void closeConnections();
  // The core's connections, decoded on the core's worker: the empty snapshot
  // when it answers nothing or a text that is no JSON object (logged); a
  // connection that does not read throws its records::DecodeError.
  QCoro::Task<screens::ConnectionsSnapshot> getConnections();
  // False when no reply came.
  QCoro::Task<bool> closeConnection(QString id);
  // The core's TUN diagnostics for `reason`, logged when not empty; never throws.
  QCoro::Task<> logTunDiagnostics(QString reason);
  // Logs and swallows a switch that was not applied or failed.
  QCoro::Task<> setCpuProfileEnabled(bool enabled);
  // The current and the total traffic; Traffic(0, 0) when the core answers
  // nothing or something that does not decode.
  QCoro::Task<state::Traffic> getTraffic();
  QCoro::Task<state::Traffic> getTotalTraffic();
  // The core's reply text; "" when it answers nothing.
  QCoro::Task<QString> changeProxy(ChangeProxyParams params);
  // The core's reply text; "" (success) when it answers nothing.
  QCoro::Task<QString> updateConfig(UpdateParams params);

  // The core's external providers, decoded on a worker; the empty list when it
  // answers nothing or a text that is no list of providers (logged).
  QCoro::Task<records::List<proxies::ExternalProvider>> getExternalProviders();
  // One provider; none when the core answers nothing or no JSON object.
  QCoro::Task<std::optional<proxies::ExternalProvider>> getExternalProvider(QString name);
  // The core's error text; "" for success and when it answers nothing.
  QCoro::Task<QString> updateExternalProvider(QString name);
  QCoro::Task<QString> sideLoadExternalProvider(QString name, QString content);
  // One latency test; a value of none when the reply is empty or undecodable.
  QCoro::Task<proxies::Delay> getDelay(QString testUrl, QString proxyName);

  // The core's upstream resolvers, joined by ","; false when it answers nothing.
  QCoro::Task<bool> updateDns(QStringList addresses);
  // Has the core set a network service's DNS (empty: automatic) and maps its
  // reply; a failure is logged with the core's error, exit code and output.
  QCoro::Task<network::ServiceDnsResult> setMacOsNetworkServiceDns(QString serviceName, QStringList addresses);
  static network::ServiceDnsResult serviceDnsResultFromReply(const Json& reply);
  void setLimits(CoreControllerLimits limits) { limits_ = limits; }

  int epoch() const { return epoch_; }
  bool isSetUpInCurrentEpoch() const { return setupEpoch_ == epoch_; }
  void bumpEpoch();

  static QString geoFailureText(const network::GeoInitResult& result);

 private:
  QCoro::Task<CoreInitResult> runInit(int version);
  CoreInitResult initFailed(CoreInitFailure failure, std::exception_ptr error = nullptr);
  QString checkSetupReply(const QString& reply, int notedEpoch);
  QCoro::Task<state::Traffic> readTraffic(ActionMethod method, QString label);
  void spawnTunDiagnostics(const QString& reason);

  CoreClient& client_;
  std::unique_ptr<CoreProcessControl> process_;
  network::GeoDataPreparer& geo_;
  Sources sources_;
  CoreControllerLimits limits_;
  std::optional<int> initVersion_;
  std::optional<async::Future<CoreInitResult>> pendingInit_;
  int pendingRunId_ = 0;
  int lastRunId_ = 0;
  int epoch_ = 0;
  std::optional<int> setupEpoch_;
  LifetimeAnchor<CoreController> lifetime_{*this};
};

}  // namespace qirvo::core
