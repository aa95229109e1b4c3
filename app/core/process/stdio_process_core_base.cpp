#include "app/core/process/stdio_process_core_base.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

#include "app/core/events/core_event_dispatcher.h"
#include "app/core/process/core_stdin_pipe.h"
#include "app/platform/child_process.h"
#include "app/shell/crash/crash_event_reporter.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/with_timeout.h"

namespace qirvo::core {

using namespace std::chrono_literals;

namespace {

const QString kProcessTag = QStringLiteral("PROCESS");
const QString kStderrTag = QStringLiteral("CORE_STDERR");

QString methodName(ActionMethod m) { return QString::fromUtf8(enums::enumName(m).data(), enums::enumName(m).size()); }

async::Future<void> completedFuture() {
  async::Completer<void> c;
  c.complete();
  return c.future();
}

// Splits complete lines (LF, CR LF or CR) off the front of buf; at the end of the
// stream the rest is a line too.
std::vector<QByteArray> takeLines(QByteArray& buf, bool atEnd) {
  std::vector<QByteArray> lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < buf.size(); ++i) {
    const char c = buf[i];
    if (c != '\n' && c != '\r') continue;
    if (c == '\r' && i + 1 == buf.size() && !atEnd) break;  // a LF may follow
    lines.push_back(buf.mid(start, i - start));
    if (c == '\r' && i + 1 < buf.size() && buf[i + 1] == '\n') ++i;
    start = i + 1;
  }
  buf.remove(0, start);
  if (atEnd && !buf.isEmpty()) {
    lines.push_back(buf);
    buf.clear();
  }
  return lines;
}

QString extractPanicField(const QString& line, const QString& pattern) {
  const auto m = QRegularExpression(pattern).match(line);
  return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

}  // namespace

struct CoreChild {
  QProcess* process = nullptr;
  qint64 pid = 0;
  bool ended = false;
  async::Completer<int> exited;
  std::unique_ptr<CoreStdinPipe> stdinPipe;
  QByteArray stdoutBuf;
  QByteArray stderrBuf;

  ~CoreChild() {
    stdinPipe.reset();
    if (!process) return;
    // A QProcess destroyed while its child runs would block to reap it.
    if (process->state() != QProcess::NotRunning) {
      QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
      process->kill();
    } else {
      process->deleteLater();
    }
  }
};

StdioProcessCoreBase::StdioProcessCoreBase(StdioCoreDeps deps)
    : CoreClient(*deps.timers),
      crashManager_(deps.crashManager),
      dispatcher_(deps.dispatcher),
      appPath_(deps.appPath),
      readAppState_(std::move(deps.readAppState)),
      timers_(*deps.timers),
      crashReporter_(std::move(deps.crashReporter)),
      limits_(std::move(deps.limits)),
      deadlines_(*deps.timers),
      stopChain_(completedFuture()) {
  ready_.markHandled();
}

StdioProcessCoreBase::~StdioProcessCoreBase() {
  *alive_ = false;
  disconnectReaders();
}

void StdioProcessCoreBase::disconnectReaders() {
  QObject::disconnect(stdoutSubscription_);
  QObject::disconnect(stdoutEndSubscription_);
  QObject::disconnect(stderrSubscription_);
}

std::optional<qint64> StdioProcessCoreBase::processId() const {
  if (!process_) return std::nullopt;
  return process_->pid;
}

QCoro::Task<QString> StdioProcessCoreBase::preload() {
  co_await start();
  co_return QString();
}

QCoro::Task<> StdioProcessCoreBase::start() {
  crashManager_->logImportant(QStringLiteral("StdioProcessCoreBase starting"));
  const std::int64_t s = ++session_;
  co_await stop();
  const auto previous = stopChain_;
  co_await previous;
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
  if (!failure) co_return;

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
  reportStartFailure(*wrapped);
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
  co_await shutdown();
  bool exhausted = false;
  try {
    auto bounded = async::withTimeout(timers_, stopChain_, limits_.exitBudget);
    co_await std::move(bounded);
  } catch (const async::TimeoutError&) {
    exhausted = true;
  }
  if (exhausted)
    shell::appLogger().tagWarn(kProcessTag, QStringLiteral("Exit budget exhausted before graceful core exit, force-killing"));
  killTrackedProcesses();
  co_return true;
}

void StdioProcessCoreBase::forceKill() {
  if (process_ && !process_->ended) process_->process->kill();
  killTrackedProcesses();
}

void StdioProcessCoreBase::killTrackedProcesses() {
  for (const auto& child : trackedProcesses_) {
    if (!child->ended) child->process->kill();
  }
}

QCoro::Task<> StdioProcessCoreBase::stop() {
  failPendingRequests();
  std::shared_ptr<CoreChild> child = std::exchange(process_, nullptr);
  std::optional<async::Completer<void>> stderrDone = std::exchange(stderrDone_, std::nullopt);
  stdinPoisoned_ = false;
  startupExitCode_.reset();
  isReady_ = false;
  stderrLines_.clear();
  stderrChars_ = 0;
  if (stderrDone && !stderrDone->isCompleted()) stderrDone->complete();

  async::Completer<void> terminated;
  if (child) {
    trackedProcesses_.insert(child);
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
  }
  disconnectReaders();
  if (child && child->stdinPipe) child->stdinPipe->close();
  if (child) async::spawnGuarded(terminateProcess(child, terminated), "StdioProcessCoreBase.terminateProcess");
  co_return;
}

QCoro::Task<> StdioProcessCoreBase::terminateProcess(std::shared_ptr<CoreChild> child,
                                                     async::Completer<void> terminated) {
  auto alive = alive_;
  trackedProcesses_.insert(child);
  if (!child->ended) child->process->terminate();
  bool timedOut = false;
  try {
    auto bounded = async::withTimeout(timers_, child->exited.future(), limits_.terminateTimeout);
    co_await std::move(bounded);
  } catch (const async::TimeoutError&) {
    timedOut = true;
  }
  if (!*alive) co_return;
  if (timedOut) {
    shell::appLogger().tagWarn(kProcessTag, QStringLiteral("Core did not exit after SIGTERM, escalating to SIGKILL"));
    if (!child->ended) child->process->kill();
  }
  trackedProcesses_.erase(child);
  terminated.complete();
}

QCoro::Task<> StdioProcessCoreBase::launchProcess(const QString& path, std::int64_t s) {
  auto child = std::make_shared<CoreChild>();
  child->stdinPipe = std::make_unique<CoreStdinPipe>();
  auto* p = new QProcess();
  child->process = p;
  platform::prepareChildProcess(*p);
  child->stdinPipe->attachAsStdin(*p);
  p->setProgram(path);
  p->setArguments({});
  async::Completer<void> started;
  std::weak_ptr<CoreChild> weak = child;
  QObject::connect(p, &QProcess::started, p, [started]() mutable { started.complete(); });
  QObject::connect(p, &QProcess::errorOccurred, p, [started, p](QProcess::ProcessError error) mutable {
    if (error == QProcess::FailedToStart) started.completeError(std::runtime_error(p->errorString().toStdString()));
  });
  QObject::connect(p, &QProcess::finished, p, [weak](int code, QProcess::ExitStatus status) {
    auto c = weak.lock();
    if (!c) return;
    c->ended = true;
    if (c->stdinPipe) c->stdinPipe->close();
    // A process killed by a signal reports the signal as a negative code.
    c->exited.complete(status == QProcess::CrashExit ? -code : code);
  });
  p->start(QIODevice::ReadWrite);
  child->stdinPipe->releaseChildEnd();
  co_await started.future();

  child->pid = p->processId();
  child->stdinPipe->setPeer(child->pid);
  process_ = child;
  crashManager_->addRuntimeLog(QStringLiteral("[PROCESS] Core process started, pid: ") + QString::number(child->pid));
  shell::appLogger().tagInfo(kProcessTag, QStringLiteral("Core process started, pid=") + QString::number(child->pid));

  async::Completer<void> stderrDone;
  stderrDone_ = stderrDone;
  stdoutSubscription_ = QObject::connect(p, &QProcess::readyReadStandardOutput, p,
                                         [this, weak, s] {
                                           if (auto c = weak.lock()) onStdoutData(c, s, false);
                                         });
  stderrSubscription_ = QObject::connect(p, &QProcess::readyReadStandardError, p, [this, weak, s] {
    if (auto c = weak.lock()) onStderrData(c, s, false);
  });
  // The end of both streams comes with the exit: read what is left, stderr first
  // so that the ring is complete before the exit is handled.
  stdoutEndSubscription_ = QObject::connect(p, &QProcess::finished, p, [this, weak, s, stderrDone]() mutable {
    auto c = weak.lock();
    if (!c) return;
    onStderrData(c, s, true);
    if (!stderrDone.isCompleted()) stderrDone.complete();
    onStdoutData(c, s, true);
    async::spawnGuarded(onProcessExit(c, s), "StdioProcessCoreBase.onProcessExit");
  });
}

void StdioProcessCoreBase::onStdoutData(const std::shared_ptr<CoreChild>& child, std::int64_t s, bool atEnd) {
  child->stdoutBuf += child->process->readAllStandardOutput();
  for (const QByteArray& line : takeLines(child->stdoutBuf, atEnd)) onStdoutLine(s, line);
}

void StdioProcessCoreBase::onStderrData(const std::shared_ptr<CoreChild>& child, std::int64_t s, bool atEnd) {
  child->stderrBuf += child->process->readAllStandardError();
  for (const QByteArray& line : takeLines(child->stderrBuf, atEnd)) {
    // Diagnostics are kept even when the core wrote broken UTF-8.
    onStderrLine(s, QString::fromUtf8(line));
  }
}

void StdioProcessCoreBase::recordUndecodableOutput(std::int64_t s, const QString& what) {
  // Once per generation: a core that keeps writing garbage must not flood the
  // crash log.
  if (undecodableRecordedSession_ == s) return;
  undecodableRecordedSession_ = s;
  crashManager_->recordError(QStringLiteral("Undecodable core output: ") + what,
                             QStringLiteral("StdioProcessCoreBase.onStdoutLine"), {},
                             QStringLiteral("mode=") + QString::fromUtf8(kStartMode));
}

void StdioProcessCoreBase::onStdoutLine(std::int64_t s, const QByteArray& bytes) {
  if (s != session_) return;
  if (!bytes.isValidUtf8()) {
    shell::appLogger().tagWarn(kProcessTag, QStringLiteral("Dropped core output line that is not valid UTF-8 (") +
                                                QString::number(bytes.size()) + QStringLiteral(" bytes)"));
    recordUndecodableOutput(s, QStringLiteral("invalid UTF-8"));
    return;
  }
  // Replies are parsed from the bytes as they came; only a line that may end in
  // non-ASCII white space takes the detour through QString's trimming.
  QByteArray utf8 = bytes.trimmed();
  if (!utf8.isEmpty() && (static_cast<uchar>(utf8.front()) >= 0x80 || static_cast<uchar>(utf8.back()) >= 0x80))
    utf8 = QString::fromUtf8(utf8).trimmed().toUtf8();
  if (utf8.isEmpty()) return;

  ActionResult result;
  try {
    const Json j = Json::parse(utf8.constData(), utf8.constData() + utf8.size());
    if (!j.is_object()) throw records::DecodeError(std::string("expected a JSON object, got ") + j.type_name());
    result = ActionResult::fromJson(j);
  } catch (const std::exception& e) {
    shell::appLogger().tagInfo(kProcessTag, QStringLiteral("Failed to parse response: ") + shell::describeErrorForLog(e));
    recordUndecodableOutput(s, shell::describeErrorForLog(e));
    return;
  }

  if (!result.id) return;  // matches nothing
  if (result.id->empty()) {
    std::optional<CoreEvent> event;
    try {
      event = CoreEvent::fromJson(result.data.json());
    } catch (const std::exception& e) {
      shell::appLogger().tagWarn(kProcessTag, QStringLiteral("Failed to decode core event: ") + shell::describeErrorForLog(e));
      recordUndecodableOutput(s, QStringLiteral("event: ") + shell::describeErrorForLog(e));
      return;
    }
    if (dispatcher_) dispatcher_->add(*event);
    return;
  }

  auto it = pending_.find(*result.id);
  if (it == pending_.end()) return;
  auto completer = it->second.reply;
  if (it->second.deadline) deadlines_.remove(*it->second.deadline);
  pending_.erase(it);
  Json value = result.data.json();
  if (result.method == ActionMethod::getConfig) {
    const auto r = result.code == ResultType::success
                       ? Result<records::OpenJson>::success(result.data)
                       : Result<records::OpenJson>::error(value.is_string() ? value.get<std::string>() : value.dump());
    value = r.toJson();
  }
  completer.complete(CoreReply(std::move(value)));
}

namespace {

bool isActionEchoLine(const QString& line) {
  static const QString server = QStringLiteral("[SERVER] action: method=");
  static const QString action = QStringLiteral("[ACTION] Received action: method=");
  qsizetype at = line.indexOf(server);
  qsizetype from = -1;
  if (at >= 0) from = at + server.size();
  else if ((at = line.indexOf(action)) >= 0) from = at + action.size();
  if (from < 0) return false;
  QString rest = line.mid(from);
  qsizetype end = rest.indexOf(QLatin1Char(','));
  if (end < 0) end = rest.indexOf(QLatin1Char(' '));
  const QString name = end < 0 ? rest : rest.left(end);
  return !name.isEmpty() && isPollingMethodName(name.toStdString());
}

}  // namespace

void StdioProcessCoreBase::onStderrLine(std::int64_t s, const QString& raw) {
  if (s != session_) return;
  const QString line = raw.trimmed();
  if (line.isEmpty() || isActionEchoLine(line)) return;
  appendStderrRing(line);
  const QString& kept = stderrLines_.back();
  crashManager_->addRuntimeLog(QStringLiteral("[CORE_STDERR] ") + shell::SensitiveValue(kept).toString());
  if (line.startsWith(QLatin1String("[SERVER] action panic:"))) reportActionPanic(line);
  shell::appLogger().tagWarn(kStderrTag, shell::SensitiveValue(kept).toString());
}

void StdioProcessCoreBase::appendStderrRing(QString line) {
  static const QString marker = QStringLiteral("... [stderr line truncated] ");
  if (line.size() > limits_.stderrLineMaxChars) line = marker + line.right(limits_.stderrLineMaxChars - marker.size());
  stderrChars_ += line.size();
  stderrLines_.push_back(std::move(line));
  while (stderrLines_.size() > limits_.stderrRingLines || stderrChars_ > limits_.stderrRingChars) {
    if (stderrLines_.size() == 1) break;  // the newest line stays
    stderrChars_ -= stderrLines_.front().size();
    stderrLines_.pop_front();
  }
}

void StdioProcessCoreBase::reportActionPanic(const QString& line) {
  if (!crashReporter_) return;
  const QString method = extractPanicField(line, QStringLiteral("method=([^,]+)"));
  const QString id = extractPanicField(line, QStringLiteral("id=([^,]+)"));
  const QString panic = extractPanicField(line, QStringLiteral("panic=(.*?)(?:, stack=|$)"));
  const QString name = method.isEmpty() ? QStringLiteral("unknown") : method;
  try {
    shell::CrashReportEvent event;
    event.level = QStringLiteral("fatal");
    event.logger = QStringLiteral("core.panic");
    event.message = QStringLiteral("Core action panic: ") + name;
    event.fingerprint = {QStringLiteral("core_action_panic"), name};
    Json context = Json::object();
    context["method"] = name.toStdString();
    context["id"] = id.toStdString();
    if (!panic.isEmpty()) context["panic"] = shell::SensitiveValue(panic).toString().toStdString();
    const auto attachment = shell::sealedTextAttachment(QStringLiteral("core-panic.txt"), line);
    // Only a sealed payload may leave the machine.
    if (attachment.sealed) {
      for (const auto& [k, v] : attachment.attributes.items()) context[k] = v;
      event.attachments.push_back(attachment.attachment);
    }
    event.contexts["core_panic"] = std::move(context);
    crashReporter_->captureEvent(event);
  } catch (const std::exception& e) {
    shell::appLogger().tagWarn(QStringLiteral("SENTRY"),
                               QStringLiteral("capture core panic event failed: ") + shell::describeErrorForLog(e));
  }
}

void StdioProcessCoreBase::dumpStderrOnExit(std::optional<int> exitCode, const QStringList& lines) {
  QStringList kept;
  for (const auto& l : lines) {
    const QString t = l.trimmed();
    if (!t.isEmpty()) kept << t;
  }
  if (kept.isEmpty() || !crashReporter_) return;
  const QString code = exitCode ? QString::number(*exitCode) : QStringLiteral("unknown");
  try {
    shell::CrashReportEvent event;
    event.level = QStringLiteral("fatal");
    event.logger = QStringLiteral("core.stderr_exit");
    event.message = exitCode ? QStringLiteral("Core stderr before exit: exitCode=") + code
                             : QStringLiteral("Core stderr before exit");
    event.fingerprint = {QStringLiteral("core_stderr_exit"), code};
    Json context = Json::object();
    context["exit_code"] = exitCode ? Json(*exitCode) : Json(nullptr);
    context["line_count"] = kept.size();
    const auto attachment =
        shell::sealedTextAttachment(QStringLiteral("core-stderr-exit-") + code + QStringLiteral(".txt"),
                                    kept.join(QLatin1Char('\n')));
    if (attachment.sealed) {
      for (const auto& [k, v] : attachment.attributes.items()) context[k] = v;
      event.attachments.push_back(attachment.attachment);
    }
    event.contexts["core_stderr_exit"] = std::move(context);
    crashReporter_->captureEvent(event);
  } catch (const std::exception& e) {
    shell::appLogger().tagWarn(QStringLiteral("SENTRY"),
                               QStringLiteral("capture core stderr exit event failed: ") + shell::describeErrorForLog(e));
  }
}

QCoro::Task<> StdioProcessCoreBase::onProcessExit(std::shared_ptr<CoreChild> child, std::int64_t s) {
  auto alive = alive_;
  const int code = co_await child->exited.future();
  if (!*alive) co_return;
  if (s == session_ && !isReady_) {
    shell::appLogger().tagWarn(kProcessTag, QStringLiteral("Core exited during startup probe, exitCode=") + QString::number(code));
    startupExitCode_ = code;
    failPendingRequests();
    co_return;
  }
  co_await awaitStderrDrain(s);
  if (*alive) handleProcessExit(s, code);
}

void StdioProcessCoreBase::handleProcessExit(std::int64_t s, int exitCode) {
  if (s != session_) return;
  isReady_ = false;
  linkLost_ = true;
  crashManager_->logImportant(QStringLiteral("Core process exited"), {{QStringLiteral("exitCode"), QString::number(exitCode)}});
  if (!readAppState_ || !readAppState_().isUserDisconnected) {
    reportCoreFailure(QStringLiteral("Core process exited unexpectedly, exitCode=") + QString::number(exitCode), exitCode,
                      QStringLiteral("StdioProcessCoreBase.handleCoreCrashEvent"), std::nullopt, {});
  }
  if (dispatcher_) dispatcher_->add(CoreEvent{CoreEventType::crash, Json("process exited")});
}

QCoro::Task<> StdioProcessCoreBase::awaitStderrDrain(std::int64_t s) {
  if (session_ != s || !stderrDone_) co_return;
  bool timedOut = false;
  try {
    auto bounded = async::withTimeout(timers_, stderrDone_->future(), limits_.stderrDrainTimeout);
    co_await std::move(bounded);
  } catch (const async::TimeoutError&) {
    timedOut = true;
  }
  if (timedOut) crashManager_->addRuntimeLog(QStringLiteral("[PROCESS] Timed out waiting for core stderr to drain"));
}

void StdioProcessCoreBase::failPendingRequests() {
  deadlines_.clear();
  for (auto& [id, entry] : std::exchange(pending_, {})) {
    if (!entry.reply.isCompleted()) entry.reply.complete(std::nullopt);
  }
}

void StdioProcessCoreBase::reportStartFailure(const CoreStartException& e) {
  const QString mode = e.mode().value_or(QStringLiteral("startup"));
  std::vector<std::pair<QString, QString>> data{{QStringLiteral("mode"), mode}};
  if (e.exitCode()) data.emplace_back(QStringLiteral("exitCode"), QString::number(*e.exitCode()));
  crashManager_->logImportant(e.exitCode() ? QStringLiteral("Core exited during startup") : QStringLiteral("Core startup failed"),
                              data);
  QString context = QStringLiteral("mode=") + mode;
  if (e.exitCode()) context += QStringLiteral(", exitCode=") + QString::number(*e.exitCode());
  const QString error = e.cause() ? shell::describeErrorForLog(e.cause()) : e.message();
  reportCoreFailure(error, e.exitCode(), QStringLiteral("StdioProcessCoreBase.start"), context, e.stackTrace());
}

void StdioProcessCoreBase::reportCoreFailure(const QString& error, std::optional<int> exitCode, const QString& source,
                                             const std::optional<QString>& context, const QString& stackTrace) {
  if (!stderrLines_.empty()) dumpStderrOnExit(exitCode, stderrLines());
  crashManager_->recordError(error, source, stackTrace, context);
}

std::string StdioProcessCoreBase::newRequestId(ActionMethod method) const {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(timers_.clock().wallNow().time_since_epoch()).count();
  std::string id(enums::enumName(method));
  id += '#';
  id += std::to_string(micros);
  for (int i = 0; i < 8; ++i) id += static_cast<char>('a' + QRandomGenerator::global()->bounded(26));
  return id;
}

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
  auto probe = request(ActionMethod::getIsInit, limits_.livenessProbeTimeout, nullptr);
  const CoreReply answer = co_await std::move(probe);
  if (!answer) {
    markLinkLost(QString::fromUtf8(async::TimeoutError(QStringLiteral("Core IPC liveness probe timed out after %1")
                                                           .arg(methodName(method))
                                                           .toStdString(),
                                                       limits_.livenessProbeTimeout)
                                       .what()),
                 method, s);
    co_return;
  }
  shell::appLogger().tagWarn(kProcessTag, QStringLiteral("Core IPC request timed out but liveness probe responded: method=") +
                                              methodName(method) + QStringLiteral(", isInit=") +
                                              QString::fromStdString(answer->dump()));
}

QCoro::Task<CoreReply> StdioProcessCoreBase::request(ActionMethod method,
                                                     std::optional<std::chrono::milliseconds> timeout, Json data) {
  const std::int64_t s = session_;
  const std::string id = newRequestId(method);
  async::Completer<CoreReply> completer;
  pending_[id].reply = completer;
  auto alive = alive_;

  bool sent = false;
  std::exception_ptr failure;
  try {
    std::string line = encodeActionLine(Action{method, records::OpenJson(std::move(data)), id, isPollingAction(method)});
    auto sending = sendLine(std::move(line), s);
    sent = co_await std::move(sending);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return std::nullopt;
  if (failure) {
    pending_.erase(id);
    if (completer.isCompleted()) co_return completer.future().outcome()->value();
    completer.complete(std::nullopt);
    bool sendTimedOut = false;
    QString error;
    try {
      std::rethrow_exception(failure);
    } catch (const async::TimeoutError&) {
      sendTimedOut = true;
    } catch (const std::exception& e) {
      error = shell::describeErrorForLog(e);
    } catch (...) {
      error = QStringLiteral("unknown error");
    }
    if (sendTimedOut) {
      shell::appLogger().tagWarn(kProcessTag, QStringLiteral("Core IPC send timed out for ") + methodName(method) +
                                                  QStringLiteral(", leaving loss detection to the periodic probe"));
    } else {
      markLinkLost(error, method, s);
    }
    co_return std::nullopt;
  }
  if (!sent) {
    pending_.erase(id);
    completer.complete(std::nullopt);
    co_return std::nullopt;
  }
  if (completer.isCompleted()) co_return completer.future().outcome()->value();

  // At the time-out the caller gets none while the entry stays for a late
  // reply; 300 ms later the entry goes.
  auto timedOut = std::make_shared<bool>(false);
  if (auto it = pending_.find(id); it != pending_.end()) {
    it->second.deadline = deadlines_.add(timeout.value_or(limits_.requestTimeout), [this, alive, id, timedOut] {
      if (!*alive) return;
      auto entry = pending_.find(id);
      if (entry == pending_.end()) return;
      *timedOut = true;
      entry->second.deadline = deadlines_.add(kLateReplyWindow, [this, alive, id] {
        if (!*alive) return;
        if (auto late = pending_.find(id); late != pending_.end()) {
          late->second.deadline.reset();
          pending_.erase(late);
        }
      });
      entry->second.reply.complete(std::nullopt);
    });
  }
  const CoreReply value = co_await completer.future();
  if (*timedOut) {
    if (*alive) {
      auto liveness = checkLivenessAfterTimeout(method, s);
      co_await std::move(liveness);
    }
    co_return std::nullopt;
  }
  co_return value;
}

// `line` ends with its "\n".
std::optional<bool> StdioProcessCoreBase::writeUnderLock(const std::string& line, std::int64_t requestSession,
                                                         bool sendTimedOut, async::Completer<void>& flushed) {
  if (requestSession != session_) {
    shell::appLogger().tagWarn(kProcessTag, QStringLiteral("Drop stale core IPC write: requestSession=") +
                                                QString::number(requestSession) + QStringLiteral(" currentSession=") +
                                                QString::number(session_));
    return false;
  }
  if (sendTimedOut) throw async::TimeoutError("Core IPC send timed out while queued for stdin lock", limits_.sendTimeout);
  if (!process_) {
    shell::appLogger().tagWarn(kProcessTag, QStringLiteral("Cannot send message: process not started"));
    return false;
  }
  if (stdinPoisoned_) throw async::TimeoutError("Core stdin poisoned by previous flush timeout", limits_.sendTimeout);
  const auto child = process_;
  if (child->ended) throw std::runtime_error("stdio is not connected");

  CoreStdinPipe& pipe = *child->stdinPipe;
  if (!pipe.isOpen()) throw std::runtime_error("stdio is not connected");
  // One write(2) when the pipe has room; only a full pipe makes the flush wait
  // for the event loop.
  switch (pipe.write(QByteArray::fromRawData(line.data(), static_cast<qsizetype>(line.size())))) {
    case CoreStdinPipe::WriteResult::Flushed:
      return true;
    case CoreStdinPipe::WriteResult::Failed:
      throw std::runtime_error(pipe.errorString().toStdString());
    case CoreStdinPipe::WriteResult::Buffered:
      break;
  }
  pipe.whenFlushed(flushed);
  return std::nullopt;
}

QCoro::Task<bool> StdioProcessCoreBase::awaitFlush(async::AsyncLock::Guard guard, async::Completer<void> flushed,
                                                   std::int64_t requestSession) {
  auto alive = alive_;
  async::TimeoutHandlers<void> handlers;
  handlers.onLate = [this, alive, requestSession](async::Outcome<void> outcome) {
    // The flush that poisoned stdin went through after all.
    if (*alive && outcome.hasValue() && session_ == requestSession) stdinPoisoned_ = false;
  };
  bool flushTimedOut = false;
  try {
    auto bounded = async::withTimeout(timers_, flushed.future(), limits_.flushTimeout, std::move(handlers));
    co_await std::move(bounded);
  } catch (const async::TimeoutError&) {
    flushTimedOut = true;
  }
  guard.release();
  if (flushTimedOut) {
    if (*alive && session_ == requestSession) stdinPoisoned_ = true;
    throw async::TimeoutError("Core stdin flush timed out", limits_.flushTimeout);
  }
  co_return true;
}

QCoro::Task<bool> StdioProcessCoreBase::sendLine(std::string line, std::int64_t requestSession) {
  auto sendTimedOut = std::make_shared<bool>(false);
  const auto limit = limits_.sendTimeout;
  async::TimeoutHandlers<bool> handlers;
  handlers.onTimeout = [sendTimedOut, limit]() -> bool {
    *sendTimedOut = true;
    throw async::TimeoutError("Core IPC send timed out", limit);
  };
  if (!stdinLock_.isLocked()) {
    // Nobody holds the lock: it is taken, and the line written and usually
    // flushed, within this turn, so no time can pass before the send limit
    // could matter; its timer is only needed when the flush has to wait.
    auto guard = co_await stdinLock_.lock();
    line += '\n';
    async::Completer<void> flushed;
    const std::optional<bool> done = writeUnderLock(line, requestSession, false, flushed);
    if (done) co_return *done;
    auto flushing = awaitFlush(std::move(guard), flushed, requestSession);
    auto bounded = async::withTimeout(timers_, std::move(flushing), limit, std::move(handlers));
    co_return co_await std::move(bounded);
  }
  auto writing = writeLocked(std::move(line), requestSession, sendTimedOut);
  auto bounded = async::withTimeout(timers_, std::move(writing), limit, std::move(handlers));
  co_return co_await std::move(bounded);
}

QCoro::Task<bool> StdioProcessCoreBase::writeLocked(std::string line, std::int64_t requestSession,
                                                    std::shared_ptr<bool> sendTimedOut) {
  auto alive = alive_;
  auto guard = co_await stdinLock_.lock();
  if (!*alive) co_return false;
  line += '\n';
  async::Completer<void> flushed;
  const std::optional<bool> done = writeUnderLock(line, requestSession, *sendTimedOut, flushed);
  if (done) co_return *done;
  auto flushing = awaitFlush(std::move(guard), flushed, requestSession);
  co_return co_await std::move(flushing);
}

}  // namespace qirvo::core
