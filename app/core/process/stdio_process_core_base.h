#pragma once
// StdioProcessCoreBase: the only path between the app and the VPN core. It runs
// process generations of the core and ties together the pieces that do the
// work: the child process (CoreChildProcess), the line transport to its stdin
// (CoreLineTransport), the requests waiting for replies (CoreRequestTable) and
// the diagnostics kept for people (CoreDiagnostics). Here: start, readiness,
// stop and termination, routing of stdout lines to replies and events, the
// liveness probe after a time-out, and one synthetic crash event per process
// generation when the core falls silent or goes away.
//
// Process generations are numbered (`session`); every callback, send and exit
// handler carries the number it began in and does nothing once it has moved on.
// Every coroutine holds the object's lifetime token and checks it whenever it
// resumes. Everything runs on the UI thread's event loop.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/core/process/core_diagnostics.h"
#include "app/core/process/core_line_transport.h"
#include "app/core/process/core_reply_reader.h"
#include "app/core/process/core_request_table.h"
#include "app/shell/startup/app_path.h"
#include "app/core/process/stdio_core_limits.h"
#include "app/core/protocol/core_client.h"
#include "app/core/protocol/core_start_errors.h"
#include "app/state/async/completer.h"
#include "app/state/enums/core_enums.h"
#include "app/state/models/app_state.h"

namespace qirvo::shell {
class CrashManager;
class CrashEventReporter;
}  // namespace qirvo::shell

namespace qirvo::core {

class CoreChildProcess;
class CoreEventDispatcher;

struct StdioCoreDeps {
  shell::CrashManager* crashManager = nullptr;
  CoreEventDispatcher* dispatcher = nullptr;
  shell::AppPath* appPath = nullptr;
  // The current runtime state; the transport reads coreStatus, isInit and
  // isUserDisconnected. None: the core is never taken as connected.
  std::function<state::AppState()> readAppState;
  async::TimerFactory* timers = nullptr;
  std::shared_ptr<shell::CrashEventReporter> crashReporter;  // none: events are not captured
  StdioCoreLimits limits;
};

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
  QCoro::Task<CoreReply> requestDecoded(ActionMethod method, std::optional<std::chrono::milliseconds> timeout,
                                        Json data, CoreReplyDecoder decode) override;
  // True when written and flushed, false when dropped; throws on a time-out or a
  // broken stdin.
  QCoro::Task<bool> sendLine(std::string line, std::int64_t requestSession);

  // For diagnostics and tests.
  std::int64_t session() const { return session_; }
  bool linkLost() const { return linkLost_; }
  bool stdinPoisoned() const { return transport_.stdinPoisoned(); }
  std::optional<qint64> processId() const;
  QStringList stderrLines() const { return diagnostics_.stderrLines(); }
  qsizetype stderrChars() const { return diagnostics_.stderrChars(); }
  std::size_t pendingCount() const { return requests_.size(); }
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
  shell::AppPath& appPath() const { return *appPath_; }
  const std::function<state::AppState()>& readAppState() const { return readAppState_; }

 private:
  bool shouldTestLiveness(ActionMethod method, std::int64_t s) const;
  QCoro::Task<> checkLivenessAfterTimeout(ActionMethod method, std::int64_t s);
  void markLinkLost(const QString& error, ActionMethod method, std::int64_t s, const QString& stackTrace = {});
  CoreReply sendFailed(std::exception_ptr failure, ActionMethod method, std::int64_t s);
  QCoro::Task<> onProcessExit(std::shared_ptr<CoreChildProcess> child, std::int64_t s);
  void handleProcessExit(std::int64_t s, int exitCode);
  void failPendingRequests(CoreNoReply why);
  QCoro::Task<> terminateProcess(std::shared_ptr<CoreChildProcess> child, async::Completer<void> terminated);

  shell::CrashManager* crashManager_;
  CoreEventDispatcher* dispatcher_;
  shell::AppPath* appPath_;
  std::function<state::AppState()> readAppState_;
  async::TimerFactory& timers_;
  StdioCoreLimits limits_;

  std::int64_t session_ = 0;
  std::shared_ptr<CoreChildProcess> process_;
  std::optional<async::Completer<void>> stderrDone_;
  std::optional<int> startupExitCode_;
  async::Completer<void> ready_;
  bool isReady_ = false;
  bool linkLost_ = false;
  async::Future<void> stopChain_;
  std::set<std::shared_ptr<CoreChildProcess>> trackedProcesses_;

  CoreLineTransport transport_;
  CoreRequestTable requests_;
  CoreDiagnostics diagnostics_;
  // The reader of the current process's stdout; it goes with the process.
  std::unique_ptr<CoreReplyReader> reader_;
};

}  // namespace qirvo::core
