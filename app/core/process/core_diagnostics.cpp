/*
 * Turns the core's stderr and its failures into log lines, crash records and crash-report events.
 * A stderr line is trimmed, filtered, kept in a bounded ring and logged, and a panic line also
 * goes out as an event of its own. A failed start is reduced to an error text and a context
 * string, then takes the path of the other core failures, which sends the ring's content before it
 * writes the crash record. Reporting does not empty the ring, so the owner has to clear it between
 * processes, or a later failure would carry old lines.
 */
#include "app/core/process/core_diagnostics.h"

#include <QRegularExpression>

#include "app/core/protocol/core_protocol.h"
#include "app/core/protocol/core_start_errors.h"
#include "app/shell/crash/crash_event_reporter.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/sensitive/sensitive_value.h"

namespace qirvo::core {

namespace {

// An empty result means either that the pattern did not match or that it captured only white
// space; callers treat both as a missing field.
QString extractPanicField(const QString& line, const QString& pattern) {
  const auto m = QRegularExpression(pattern).match(line);
  return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

}  // namespace

CoreDiagnostics::CoreDiagnostics(shell::CrashManager& crashManager, std::shared_ptr<shell::CrashEventReporter> reporter,
                                 Limits limits)
    : crashManager_(crashManager), reporter_(std::move(reporter)), limits_(limits) {}

// In "[SERVER] action: method=abc, id=7" the search starts behind "method=", the comma ends the
// name, and "abc" is checked against the polling methods. The marker may stand anywhere in the
// line, so a prefix before it does no harm.
bool CoreDiagnostics::isActionEchoLine(const QString& line) {
  static const QString server = QStringLiteral("[SERVER] action: method=");
  static const QString action = QStringLiteral("[ACTION] Received action: method=");
  qsizetype at = line.indexOf(server);
  qsizetype from = -1;
  if (at >= 0) from = at + server.size();
  else if ((at = line.indexOf(action)) >= 0) from = at + action.size();
  if (from < 0) return false;
  QString rest = line.mid(from);
  qsizetype end = rest.indexOf(QLatin1Char(','));
  // Without a comma the name ends at the next space, or else at the end of the line.
  if (end < 0) end = rest.indexOf(QLatin1Char(' '));
  const QString name = end < 0 ? rest : rest.left(end);
  return !name.isEmpty() && isPollingMethodName(name.toStdString());
}

void CoreDiagnostics::onStderrLine(const QString& raw) {
  const QString line = raw.trimmed();
  // Echoes are dropped before they reach the ring, so frequent polling cannot push out the lines
  // that explain a failure.
  if (line.isEmpty() || isActionEchoLine(line)) return;
  appendToRing(line);
  // The logs get the kept text, which may be shortened, while the panic report gets the whole
  // trimmed line, so its fields are not cut off. The reference holds only while the ring is left
  // unchanged.
  const QString& kept = lines_.back();
  crashManager_.addRuntimeLog(QStringLiteral("[CORE_STDERR] ") + shell::SensitiveValue(kept).toString());
  if (line.startsWith(QLatin1String("[SERVER] action panic:"))) reportActionPanic(line);
  shell::appLogger().tagWarn(QStringLiteral("CORE_STDERR"), shell::SensitiveValue(kept).toString());
}

void CoreDiagnostics::clearStderr() {
  lines_.clear();
  // chars_ is the sum of the sizes of lines_, so the two must change together.
  chars_ = 0;
}

void CoreDiagnostics::appendToRing(QString line) {
  static const QString marker = QStringLiteral("... [stderr line truncated] ");
  // The end of a long line is kept. The marker counts towards the limit: its 28 characters leave
  // the last 72 of the line when the limit is 100.
  if (line.size() > limits_.lineMaxChars) line = marker + line.right(limits_.lineMaxChars - marker.size());
  chars_ += line.size();
  lines_.push_back(std::move(line));
  // Either limit drops the oldest lines. With ringChars at 100, a third line of 40 characters
  // makes 120, so the first one goes and 80 remain.
  while (lines_.size() > limits_.ringLines || chars_ > limits_.ringChars) {
    if (lines_.size() == 1) break;  // the newest line stays
    chars_ -= lines_.front().size();
    lines_.pop_front();
  }
}

void CoreDiagnostics::recordUndecodableOutput(std::int64_t session, const QString& what) {
  // Only the latest recorded session is remembered, and its start value of -1 stands for none yet.
  if (undecodableRecordedSession_ == session) return;
  undecodableRecordedSession_ = session;
  crashManager_.recordError(QStringLiteral("Undecodable core output: ") + what,
                            QStringLiteral("StdioProcessCoreBase.onStdoutLine"), {}, QStringLiteral("mode=stdio-direct"));
}

void CoreDiagnostics::reportActionPanic(const QString& line) {
  if (!reporter_) return;
  const QString method = extractPanicField(line, QStringLiteral("method=([^,]+)"));
  const QString id = extractPanicField(line, QStringLiteral("id=([^,]+)"));
  // The lazy match stops at the first ", stack=" or at the end of the line, so commas inside the
  // message survive: "panic=bad key, retry, stack=x" gives "bad key, retry".
  const QString panic = extractPanicField(line, QStringLiteral("panic=(.*?)(?:, stack=|$)"));
  const QString name = method.isEmpty() ? QStringLiteral("unknown") : method;
  try {
    shell::CrashReportEvent event;
    event.level = QStringLiteral("fatal");
    event.logger = QStringLiteral("core.panic");
    event.message = QStringLiteral("Core action panic: ") + name;
    // The method name is part of the fingerprint, so panics of different methods stay apart.
    event.fingerprint = {QStringLiteral("core_action_panic"), name};
    Json context = Json::object();
    context["method"] = name.toStdString();
    context["id"] = id.toStdString();
    if (!panic.isEmpty()) context["panic"] = shell::SensitiveValue(panic).toString().toStdString();
    const auto attachment = shell::sealedTextAttachment(QStringLiteral("core-panic.txt"), line);
    // Only a sealed payload may leave the machine.
    if (attachment.sealed) {
      // The attributes describe the attachment, so they join the context only along with it; an
      // unsealed attachment still lets the event go out without them.
      for (const auto& [k, v] : attachment.attributes.items()) context[k] = v;
      event.attachments.push_back(attachment.attachment);
    }
    event.contexts["core_panic"] = std::move(context);
    reporter_->captureEvent(event);
  } catch (const std::exception& e) {
    // A failed capture is logged and goes no further, so onStderrLine can carry on with its own
    // log line.
    shell::appLogger().tagWarn(QStringLiteral("SENTRY"),
                               QStringLiteral("capture core panic event failed: ") + shell::describeErrorForLog(e));
  }
}

void CoreDiagnostics::dumpStderrOnExit(std::optional<int> exitCode, const QStringList& lines) {
  QStringList kept;
  for (const auto& l : lines) {
    const QString t = l.trimmed();
    if (!t.isEmpty()) kept << t;
  }
  if (kept.isEmpty() || !reporter_) return;
  const QString code = exitCode ? QString::number(*exitCode) : QStringLiteral("unknown");
  try {
    shell::CrashReportEvent event;
    event.level = QStringLiteral("fatal");
    event.logger = QStringLiteral("core.stderr_exit");
    event.message = exitCode ? QStringLiteral("Core stderr before exit: exitCode=") + code
                             : QStringLiteral("Core stderr before exit");
    event.fingerprint = {QStringLiteral("core_stderr_exit"), code};
    Json context = Json::object();
    // An unknown exit code is null here, but the word "unknown" in the fingerprint and the file
    // name, which need text.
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
    reporter_->captureEvent(event);
  } catch (const std::exception& e) {
    shell::appLogger().tagWarn(QStringLiteral("SENTRY"),
                               QStringLiteral("capture core stderr exit event failed: ") + shell::describeErrorForLog(e));
  }
}

void CoreDiagnostics::reportStartFailure(const CoreStartException& e) {
  const QString mode = e.mode().value_or(QStringLiteral("startup"));
  std::vector<std::pair<QString, QString>> data{{QStringLiteral("mode"), mode}};
  if (e.exitCode()) data.emplace_back(QStringLiteral("exitCode"), QString::number(*e.exitCode()));
  crashManager_.logImportant(e.exitCode() ? QStringLiteral("Core exited during startup") : QStringLiteral("Core startup failed"),
                              data);
  QString context = QStringLiteral("mode=") + mode;
  if (e.exitCode()) context += QStringLiteral(", exitCode=") + QString::number(*e.exitCode());
  // The underlying cause, where there is one, is described in place of the exception's own
  // message.
  const QString error = e.cause() ? shell::describeErrorForLog(e.cause()) : e.message();
  reportCoreFailure(error, e.exitCode(), QStringLiteral("StdioProcessCoreBase.start"), context, e.stackTrace());
}

void CoreDiagnostics::reportCoreFailure(const QString& error, std::optional<int> exitCode, const QString& source,
                                             const std::optional<QString>& context, const QString& stackTrace) {
  // An empty ring skips the event but not the crash record. A std::exception during the capture is
  // caught inside the call, so the record below is still written.
  if (!lines_.empty()) dumpStderrOnExit(exitCode, stderrLines());
  crashManager_.recordError(error, source, stackTrace, context);
}

}  // namespace qirvo::core
