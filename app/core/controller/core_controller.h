#pragma once
// The application's one facade over the core client: initialises the core once
// per process generation (geo data files, initClash, the optional CPU profile, a
// check of the geo databases), hands generated configurations to it, and keeps
// an epoch telling whether the running core has accepted one since its start.
#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

#include "app/core/protocol/core_params.h"
#include "app/core/protocol/core_protocol.h"
#include "app/state/async/completer.h"

namespace qirvo::network {
class GeoDataPreparer;
struct GeoInitResult;
}  // namespace qirvo::network

namespace qirvo::core {

class CoreClient;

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
  };

  CoreController(CoreClient& client, network::GeoDataPreparer& geo, Sources sources);

  QCoro::Task<CoreInitResult> init(int version);
  std::optional<int> initVersion() const { return initVersion_; }
  // What a new process generation does to the controller (preload, shutdown).
  void forgetPendingInit() { pendingInit_.reset(); }

  QCoro::Task<std::optional<CoreInitFailure>> verifyGeoDatabases(QString homeDir);
  QCoro::Task<std::optional<bool>> reloadGeoDatabases();
  QCoro::Task<QString> setupConfig(QString config);
  QCoro::Task<> ensureInitialized();
  QCoro::Task<bool> getIsInit();

  int epoch() const { return epoch_; }
  bool isSetUpInCurrentEpoch() const { return setupEpoch_ == epoch_; }
  void bumpEpoch();

  static QString geoFailureText(const network::GeoInitResult& result);

 private:
  QCoro::Task<CoreInitResult> runInit(int version);
  CoreInitResult initFailed(CoreInitFailure failure, std::exception_ptr error = nullptr);
  QString checkSetupReply(const QString& reply, int notedEpoch);

  CoreClient& client_;
  network::GeoDataPreparer& geo_;
  Sources sources_;
  std::optional<int> initVersion_;
  std::optional<async::Future<CoreInitResult>> pendingInit_;
  int pendingRunId_ = 0;
  int lastRunId_ = 0;
  int epoch_ = 0;
  std::optional<int> setupEpoch_;
};

}  // namespace qirvo::core
