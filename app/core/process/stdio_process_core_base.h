#pragma once
// StdioProcessCoreBase: the only path between the app and the VPN core. It runs
// the core as a child process, writes each request as one JSON line to its stdin
// (one writer at a time, first come first served), matches reply lines from stdout
// to their requests by id, hands pushed events to the dispatcher, keeps the tail of
// stderr for diagnostics and crash reports, and turns a silent or vanished core
// into one synthetic crash event per process generation.
//
// Process generations are numbered (`session`); every callback, send and exit
// handler carries the number it began in and does nothing once it has moved on.
// Everything runs on the UI thread's event loop.
#include <QByteArray>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "app/shell/startup/app_path.h"
#include "app/core/process/request_deadlines.h"
#include "app/core/process/stdio_core_limits.h"
#include "app/core/protocol/core_client.h"
#include "app/core/protocol/core_start_errors.h"
#include "app/state/async/async_lock.h"
#include "app/state/async/completer.h"
#include "app/state/enums/core_enums.h"
#include "app/state/models/app_state.h"

class QProcess;

namespace qirvo::shell {
class CrashManager;
class CrashEventReporter;
}  // namespace qirvo::shell

namespace qirvo::core {

class CoreEventDispatcher;

struct StdioCoreDeps {
  shell::CrashManager* crashManager = nullptr;
  CoreEventDispatcher* dispatcher = nullptr;
  AppPath* appPath = nullptr;
  // The current runtime state; the transport reads coreStatus, isInit and
  // isUserDisconnected. None: the core is never taken as connected.
  std::function<state::AppState()> readAppState;
  async::TimerFactory* timers = nullptr;
  std::shared_ptr<shell::CrashEventReporter> crashReporter;  // none: events are not captured
  StdioCoreLimits limits;
};

// One child process with its pipes; owned by the transport and, while it is being
// terminated, by the stop chain.
struct CoreChild;

class StdioProcessCoreBase : public CoreClient {
 public:
  explicit StdioProcessCoreBase(StdioCoreDeps deps);
  ~StdioProcessCoreBase() override;

  QCoro::Task<QString> preload();
  QCoro::Task<> start();
  QCoro::Task<bool> shutdown();
  QCoro::Task<> stop();
  QCoro::Task<bool> shutdownWithBudget();
  void forceKill();
  void killTrackedProcesses();

  async::Completer<void> ready() const override { return ready_; }
  bool isReady() const { return isReady_; }
  QCoro::Task<CoreReply> request(ActionMethod method, std::optional<std::chrono::milliseconds> timeout,
                                 Json data) override;
  // True when written and flushed, false when dropped; throws on a time-out or a
  // broken stdin.
  QCoro::Task<bool> sendLine(std::string line, std::int64_t requestSession);

  // For diagnostics and tests.
  std::int64_t session() const { return session_; }
  bool linkLost() const { return linkLost_; }
  bool stdinPoisoned() const { return stdinPoisoned_; }
  std::optional<qint64> processId() const;
  QStringList stderrLines() const { return QStringList(stderrLines_.begin(), stderrLines_.end()); }
  qsizetype stderrChars() const { return stderrChars_; }
  std::size_t pendingCount() const { return pending_.size(); }
  std::size_t trackedProcessCount() const { return trackedProcesses_.size(); }
  const StdioCoreLimits& limits() const { return limits_; }

  static constexpr const char* kStartMode = "stdio-direct";
  // How long a timed-out request's entry waits for a late reply.
  static constexpr std::chrono::milliseconds kLateReplyWindow{300};

 protected:
  virtual QCoro::Task<> startDirect(std::int64_t s) = 0;

  // Starts the executable at `path` for session s and connects its readers.
  QCoro::Task<> launchProcess(const QString& path, std::int64_t s);
  void markReady();
  void cancelReady();
  QCoro::Task<> awaitStderrDrain(std::int64_t s);
  std::optional<int> startupExitCode() const { return startupExitCode_; }
  shell::CrashManager& crashManager() const { return *crashManager_; }
  AppPath& appPath() const { return *appPath_; }
  const std::function<state::AppState()>& readAppState() const { return readAppState_; }

 private:
  std::string newRequestId(ActionMethod method) const;
  bool shouldTestLiveness(ActionMethod method, std::int64_t s) const;
  QCoro::Task<> checkLivenessAfterTimeout(ActionMethod method, std::int64_t s);
  void markLinkLost(const QString& error, ActionMethod method, std::int64_t s, const QString& stackTrace = {});
  QCoro::Task<bool> writeLocked(std::string line, std::int64_t requestSession, std::shared_ptr<bool> sendTimedOut);
  std::optional<bool> writeUnderLock(const std::string& line, std::int64_t requestSession, bool sendTimedOut,
                                     async::Completer<void>& flushed);
  QCoro::Task<bool> awaitFlush(async::AsyncLock::Guard guard, async::Completer<void> flushed, std::int64_t requestSession);
  void onStdoutData(const std::shared_ptr<CoreChild>& child, std::int64_t s, bool atEnd);
  void onStderrData(const std::shared_ptr<CoreChild>& child, std::int64_t s, bool atEnd);
  void onStdoutLine(std::int64_t s, const QByteArray& bytes);
  void onStderrLine(std::int64_t s, const QString& line);
  void recordUndecodableOutput(std::int64_t s, const QString& what);
  void appendStderrRing(QString line);
  void reportActionPanic(const QString& line);
  QCoro::Task<> onProcessExit(std::shared_ptr<CoreChild> child, std::int64_t s);
  void handleProcessExit(std::int64_t s, int exitCode);
  void failPendingRequests();
  void reportStartFailure(const CoreStartException& e);
  void reportCoreFailure(const QString& error, std::optional<int> exitCode, const QString& source,
                         const std::optional<QString>& context, const QString& stackTrace);
  void dumpStderrOnExit(std::optional<int> exitCode, const QStringList& lines);
  QCoro::Task<> terminateProcess(std::shared_ptr<CoreChild> child, async::Completer<void> terminated);
  void disconnectReaders();

  shell::CrashManager* crashManager_;
  CoreEventDispatcher* dispatcher_;
  AppPath* appPath_;
  std::function<state::AppState()> readAppState_;
  async::TimerFactory& timers_;
  std::shared_ptr<shell::CrashEventReporter> crashReporter_;
  StdioCoreLimits limits_;

  std::shared_ptr<CoreChild> process_;
  QMetaObject::Connection stdoutSubscription_;
  QMetaObject::Connection stdoutEndSubscription_;
  QMetaObject::Connection stderrSubscription_;
  std::optional<async::Completer<void>> stderrDone_;
  async::AsyncLock stdinLock_;
  bool stdinPoisoned_ = false;
  std::optional<int> startupExitCode_;
  async::Completer<void> ready_;
  bool linkLost_ = false;
  std::deque<QString> stderrLines_;
  qint64 stderrChars_ = 0;
  std::int64_t session_ = 0;
  // A request waiting for its reply, with its time-out (after that: its
  // clean-up) among the deadlines.
  struct PendingRequest {
    async::Completer<CoreReply> reply;
    std::optional<RequestDeadlines::Handle> deadline;
  };
  std::unordered_map<std::string, PendingRequest> pending_;
  RequestDeadlines deadlines_;
  bool isReady_ = false;
  async::Future<void> stopChain_;
  std::set<std::shared_ptr<CoreChild>> trackedProcesses_;
  std::int64_t undecodableRecordedSession_ = -1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qirvo::core
