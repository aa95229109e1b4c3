#include "app/core/process/stdio_process_core_base.h"

#include "app/core/events/core_event_dispatcher.h"
#include "app/core/process/core_child_process.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/with_timeout.h"

namespace qirvo::core {

using namespace std::chrono_literals;

namespace {

const QString kProcessTag = QStringLiteral("PROCESS");

QString methodName(ActionMethod m) { return QString::fromUtf8(enums::enumName(m).data(), enums::enumName(m).size()); }

async::Future<void> completedFuture() {
  async::Completer<void> c;
  c.complete();
  return c.future();
}

// Awaits `work` for at most `limit`; true when the limit passed first.
template <typename A>
QCoro::Task<bool> timesOut(async::TimerFactory& timers, A work, std::chrono::milliseconds limit) {
  try {
    auto bounded = async::withTimeout(timers, std::move(work), limit);
    co_await std::move(bounded);
  } catch (const async::TimeoutError&) {
    co_return true;
  }
  co_return false;
}

}  // namespace

StdioProcessCoreBase::StdioProcessCoreBase(StdioCoreDeps deps)
    : CoreClient(*deps.timers),
      crashManager_(deps.crashManager),
      dispatcher_(deps.dispatcher),
      appPath_(deps.appPath),
      readAppState_(std::move(deps.readAppState)),
      timers_(*deps.timers),
      limits_(std::move(deps.limits)),
      stopChain_(completedFuture()),
      transport_(*deps.timers, {limits_.sendTimeout, limits_.flushTimeout}, [this] { return session_; }),
      requests_(*deps.timers, kLateReplyWindow),
      diagnostics_(*deps.crashManager, std::move(deps.crashReporter),
                   {limits_.stderrRingLines, limits_.stderrRingChars, limits_.stderrLineMaxChars}) {
  ready_.markHandled();
}

StdioProcessCoreBase::~StdioProcessCoreBase() {
  endLifetime();
  if (process_) process_->disconnectReaders();
  reader_.reset();
  requests_.failAll(CoreNoReply::stopped);
}

std::optional<qint64> StdioProcessCoreBase::processId() const {
  if (!process_) return std::nullopt;
  return process_->pid();
}

QCoro::Task<QString> StdioProcessCoreBase::preload() {
  co_await start();
  co_return QString();
}

QCoro::Task<> StdioProcessCoreBase::start() {
  const auto self = lifetime();
  crashManager_->logImportant(QStringLiteral("StdioProcessCoreBase starting"));
  const std::int64_t s = ++session_;
  co_await stop();
  const auto previous = stopChain_;
  co_await previous;
  if (!self) co_return;
  cancelReady();
  async::Completer<void> generationReady;
  ready_ = generationReady;
  linkLost_ = false;

  std::exception_ptr failure;
  try {
    co_await startDirect(s);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure || !self) co_return;

  std::optional<CoreStartException> wrapped;
  try {
    std::rethrow_exception(failure);
  } catch (const CoreStartException& e) {
    wrapped = e;
  } catch (const std::exception& e) {
    wrapped.emplace(QStringLiteral("核心启动失败：") + shell::describeErrorForLog(e), std::nullopt, std::nullopt, failure);
  } catch (...) {
    wrapped.emplace(QStringLiteral("核心启动失败：unknown error"), std::nullopt, std::nullopt, failure);
  }
  if (!generationReady.isCompleted()) {
    generationReady.markHandled();
    generationReady.completeError(*wrapped);
  }
  diagnostics_.reportStartFailure(*wrapped);
  // A newer start owns the process by now; leave it alone.
  if (session_ == s) co_await shutdown();
  throw *wrapped;
}

void StdioProcessCoreBase::cancelReady() {
  if (!ready_.isCompleted()) {
    ready_.markHandled();
    ready_.completeError(CoreStartInterrupted());
  }
  isReady_ = false;
}

void StdioProcessCoreBase::markReady() {
  if (!ready_.isCompleted()) ready_.complete();
  isReady_ = true;
}

QCoro::Task<bool> StdioProcessCoreBase::shutdown() {
  ++session_;
  cancelReady();
  co_await stop();
  co_return true;
}

QCoro::Task<bool> StdioProcessCoreBase::shutdownWithBudget() {
  const auto self = lifetime();
  co_await shutdown();
  if (!self) co_return true;
  const bool exhausted = co_await timesOut(timers_, stopChain_, limits_.exitBudget);
  if (!self) co_return true;
  if (exhausted)
    shell::appLogger().tagWarn(kProcessTag, QStringLiteral("Exit budget exhausted before graceful core exit, force-killing"));
  killTrackedProcesses();
  co_return true;
}

void StdioProcessCoreBase::forceKill() {
  if (process_) process_->kill();
  killTrackedProcesses();
}

void StdioProcessCoreBase::killTrackedProcesses() {
  for (const auto& child : trackedProcesses_) child->kill();
}

QCoro::Task<> StdioProcessCoreBase::stop() {
  failPendingRequests(CoreNoReply::stopped);
  std::shared_ptr<CoreChildProcess> child = std::exchange(process_, nullptr);
  std::optional<async::Completer<void>> stderrDone = std::exchange(stderrDone_, std::nullopt);
  transport_.detach();
  reader_.reset();
  startupExitCode_.reset();
  isReady_ = false;
  diagnostics_.clearStderr();
  if (stderrDone && !stderrDone->isCompleted()) stderrDone->complete();
  if (!child) co_return;

  trackedProcesses_.insert(child);
  async::Completer<void> terminated;
  async::Completer<void> chain;
  auto old = stopChain_;
  stopChain_ = chain.future();
  async::spawnGuarded(
      [old, terminated, chain]() mutable -> QCoro::Task<> {
        co_await old;
        co_await terminated.future();
        chain.complete();
      },
      "StdioProcessCoreBase.stopChain");
  child->disconnectReaders();
  child->stdinPipe().close();
  async::spawnGuarded(terminateProcess(child, terminated), "StdioProcessCoreBase.terminateProcess");
}

QCoro::Task<> StdioProcessCoreBase::terminateProcess(std::shared_ptr<CoreChildProcess> child,
                                                     async::Completer<void> terminated) {
  const auto self = lifetime();
  trackedProcesses_.insert(child);
  child->terminate();
  const bool timedOut = co_await timesOut(timers_, child->exited(), limits_.terminateTimeout);
  if (!self) co_return;
  if (timedOut) {
    shell::appLogger().tagWarn(kProcessTag, QStringLiteral("Core did not exit after SIGTERM, escalating to SIGKILL"));
    child->kill();
  }
  trackedProcesses_.erase(child);
  terminated.complete();
}

QCoro::Task<> StdioProcessCoreBase::launchProcess(const QString& path, std::int64_t s) {
  const auto self = lifetime();
  auto launching = CoreChildProcess::launch(path);
  std::shared_ptr<CoreChildProcess> child = co_await std::move(launching);
  if (!self) co_return;
  process_ = child;
  transport_.attach(child);
  crashManager_->addRuntimeLog(QStringLiteral("[PROCESS] Core process started, pid: ") + QString::number(child->pid()));
  shell::appLogger().tagInfo(kProcessTag, QStringLiteral("Core process started, pid=") + QString::number(child->pid()));

  async::Completer<void> stderrDone;
  stderrDone_ = stderrDone;
  std::weak_ptr<CoreChildProcess> weak = child;
  reader_ = std::make_unique<CoreReplyReader>(
      requests_, CoreReplyReader::Handlers{
                     .event =
                         [this](CoreEvent event) {
                           if (dispatcher_) dispatcher_->add(event);
                         },
                     .undecodable = [this, s](const QString& what) { diagnostics_.recordUndecodableOutput(s, what); },
                 });
  // The readers are disconnected at the stop and when this object goes, so
  // they may use it; the session tells them when their generation is over.
  child->connectReaders({
      .stdoutLine =
          [this, s](QByteArrayView line, const QByteArray& holder) {
            if (s == session_ && reader_) reader_->onLine(line, &holder);
          },
      .stderrLine =
          [this, s](QByteArrayView line) {
            // Diagnostics are kept even when the core wrote broken UTF-8.
            if (s == session_) diagnostics_.onStderrLine(QString::fromUtf8(line));
          },
      .stderrEnded = [stderrDone]() mutable { stderrDone.complete(); },
      .ended =
          [this, weak, s] {
            // The end is handled once the lines before it have taken effect.
            auto handleEnd = [this, weak, s] {
              if (auto c = weak.lock()) async::spawnGuarded(onProcessExit(c, s), "StdioProcessCoreBase.onProcessExit");
            };
            if (s == session_ && reader_) reader_->whenCaughtUp(std::move(handleEnd));
            else handleEnd();
          },
  });
}

QCoro::Task<> StdioProcessCoreBase::onProcessExit(std::shared_ptr<CoreChildProcess> child, std::int64_t s) {
  const auto self = lifetime();
  const int code = co_await child->exited();
  if (!self) co_return;
  if (s == session_ && !isReady_) {
    shell::appLogger().tagWarn(kProcessTag, QStringLiteral("Core exited during startup probe, exitCode=") + QString::number(code));
    startupExitCode_ = code;
    failPendingRequests(CoreNoReply::linkLost);
    co_return;
  }
  co_await awaitStderrDrain(s);
  if (self) handleProcessExit(s, code);
}

void StdioProcessCoreBase::handleProcessExit(std::int64_t s, int exitCode) {
  if (s != session_) return;
  isReady_ = false;
  linkLost_ = true;
  crashManager_->logImportant(QStringLiteral("Core process exited"), {{QStringLiteral("exitCode"), QString::number(exitCode)}});
  if (!readAppState_ || !readAppState_().isUserDisconnected) {
    diagnostics_.reportCoreFailure(QStringLiteral("Core process exited unexpectedly, exitCode=") + QString::number(exitCode),
                                   exitCode, QStringLiteral("StdioProcessCoreBase.handleCoreCrashEvent"), std::nullopt, {});
  }
  if (dispatcher_) dispatcher_->add(CoreEvent{CoreEventType::crash, Json("process exited")});
}

QCoro::Task<> StdioProcessCoreBase::awaitStderrDrain(std::int64_t s) {
  if (session_ != s || !stderrDone_) co_return;
  const auto self = lifetime();
  const bool timedOut = co_await timesOut(timers_, stderrDone_->future(), limits_.stderrDrainTimeout);
  if (self && timedOut)
    crashManager_->addRuntimeLog(QStringLiteral("[PROCESS] Timed out waiting for core stderr to drain"));
}

void StdioProcessCoreBase::failPendingRequests(CoreNoReply why) { requests_.failAll(why); }

bool StdioProcessCoreBase::shouldTestLiveness(ActionMethod method, std::int64_t s) const {
  if (s != session_ || linkLost_ || method == ActionMethod::getIsInit || method == ActionMethod::crash) return false;
  if (!readAppState_) return false;
  const state::AppState view = readAppState_();
  return view.coreStatus == state::CoreStatus::connected && view.isInit && !view.isUserDisconnected;
}

void StdioProcessCoreBase::markLinkLost(const QString& error, ActionMethod method, std::int64_t s,
                                        const QString& stackTrace) {
  if (!shouldTestLiveness(method, s)) return;
  linkLost_ = true;
  const QString text = QStringLiteral("核心 IPC 请求未收到响应。\nmethod: ") + methodName(method) +
                       QStringLiteral("\nerror: ") + error;
  shell::appLogger().tagWarn(kProcessTag, text, stackTrace);
  if (dispatcher_) dispatcher_->add(CoreEvent{CoreEventType::crash, Json(text.toStdString())});
}

QCoro::Task<> StdioProcessCoreBase::checkLivenessAfterTimeout(ActionMethod method, std::int64_t s) {
  if (!shouldTestLiveness(method, s)) co_return;
  const auto self = lifetime();
  auto probe = request(ActionMethod::getIsInit, limits_.livenessProbeTimeout, nullptr);
  const CoreReply answer = co_await std::move(probe);
  if (!self) co_return;
  if (!answer) {
    const async::TimeoutError timeout(
        QStringLiteral("Core IPC liveness probe timed out after %1").arg(methodName(method)).toStdString(),
        limits_.livenessProbeTimeout);
    markLinkLost(QString::fromUtf8(timeout.what()), method, s);
    co_return;
  }
  shell::appLogger().tagWarn(kProcessTag, QStringLiteral("Core IPC request timed out but liveness probe responded: method=") +
                                              methodName(method) + QStringLiteral(", isInit=") +
                                              QString::fromStdString(answer->dump()));
}

// A send that threw: a time-out leaves loss detection to the periodic probe,
// anything else is a broken link.
CoreReply StdioProcessCoreBase::sendFailed(std::exception_ptr failure, ActionMethod method, std::int64_t s) {
  QString error;
  try {
    std::rethrow_exception(failure);
  } catch (const async::TimeoutError&) {
    shell::appLogger().tagWarn(kProcessTag, QStringLiteral("Core IPC send timed out for ") + methodName(method) +
                                                QStringLiteral(", leaving loss detection to the periodic probe"));
    return CoreNoReply::timedOut;
  } catch (const std::exception& e) {
    error = shell::describeErrorForLog(e);
  } catch (...) {
    error = QStringLiteral("unknown error");
  }
  markLinkLost(error, method, s);
  return CoreNoReply::linkLost;
}

QCoro::Task<CoreReply> StdioProcessCoreBase::request(ActionMethod method,
                                                     std::optional<std::chrono::milliseconds> timeout, Json data) {
  return requestDecoded(method, timeout, std::move(data), {});
}

QCoro::Task<CoreReply> StdioProcessCoreBase::requestDecoded(ActionMethod method,
                                                            std::optional<std::chrono::milliseconds> timeout, Json data,
                                                            CoreReplyDecoder decode) {
  const auto self = lifetime();
  const std::int64_t s = session_;
  const std::string id = requests_.newId(method);
  async::Completer<CoreReply> reply = requests_.add(id, std::move(decode));

  bool sent = false;
  std::exception_ptr failure;
  try {
    std::string line = encodeActionLine(Action{method, records::OpenJson(std::move(data)), id, isPollingAction(method)});
    auto sending = transport_.sendLine(std::move(line), s);
    sent = co_await std::move(sending);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return CoreNoReply::stopped;
  // A reply (or the end of the generation) may have raced the send.
  if (reply.isCompleted() && (sent || failure)) {
    requests_.remove(id);
    co_return reply.future().outcome()->value();
  }
  if (failure) {
    requests_.remove(id);
    co_return sendFailed(failure, method, s);
  }
  if (!sent) {
    requests_.remove(id);
    const CoreReply none(s != session_ ? CoreNoReply::stopped : CoreNoReply::notStarted);
    reply.complete(none);
    co_return none;
  }

  // At the time-out the caller gets none while the entry stays for a late
  // reply; a little later the entry goes.
  requests_.startTimeout(id, timeout.value_or(limits_.requestTimeout));
  CoreReply answer = co_await reply.future();
  if (!self) co_return CoreNoReply::stopped;
  if (!answer && answer.failure() == CoreNoReply::timedOut) {
    auto liveness = checkLivenessAfterTimeout(method, s);
    co_await std::move(liveness);
  }
  co_return answer;
}

QCoro::Task<bool> StdioProcessCoreBase::sendLine(std::string line, std::int64_t requestSession) {
  return transport_.sendLine(std::move(line), requestSession);
}

}  // namespace qirvo::core
