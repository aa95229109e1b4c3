#include "app/platform/command_runner.h"

#include <QHash>
#include <QMetaObject>
#include <QProcess>
#include <memory>

#include "app/platform/child_process.h"
#include "app/platform/macos_tool_paths.h"
#include "app/shell/settings/shared_settings.h"
#include "app/state/async/completer.h"
#include "app/state/async/timer_factory.h"

namespace qirvo::platform {

namespace {

// Each tool's bare name and where it lives on macOS.
const QHash<QString, QString>& macosToolLocations() {
  static const QHash<QString, QString> locations = [] {
    QHash<QString, QString> byName;
    for (const char* path : kMacosToolPaths) {
      const QString location = QString::fromLatin1(path);
      byName.insert(location.section(QLatin1Char('/'), -1), location);
    }
    return byName;
  }();
  return locations;
}

}  // namespace

QString resolveToolPath(const QString& program) {
  if (program.startsWith(QLatin1Char('/'))) return macosToolPath(program);
  auto it = macosToolLocations().constFind(program);
  return it == macosToolLocations().constEnd() ? program : macosToolPath(*it);
}

ProcessCommandRunner::ProcessCommandRunner() : ProcessCommandRunner(Options{}) {}

ProcessCommandRunner::ProcessCommandRunner(Options options) : options_(std::move(options)) {
  if (!options_.timers) options_.timers = std::make_shared<async::SystemTimerFactory>();
}

namespace {

// What the signals of one run leave for the coroutine; `ended` settles when the
// child has finished or failed to start.
struct RunState {
  async::Completer<void> ended;
  QByteArray out;
  QByteArray err;
  bool failedToStart = false;
  bool timedOut = false;
  bool cancelled = false;
  QString errorText;
};

}  // namespace

QCoro::Task<CommandResult> ProcessCommandRunner::run(QString program, QStringList arguments,
                                                     std::optional<std::chrono::milliseconds> timeout,
                                                     std::stop_token stop) {
  CommandResult result;
  if (stop.stop_requested()) {
    result.cancelled = true;
    result.errorText = QStringLiteral("stopped before it started");
    co_return result;
  }
  // Taken before the first suspension: the runner may be gone when this resumes.
  const std::shared_ptr<async::TimerFactory> timers = options_.timers;

  auto state = std::make_shared<RunState>();
  auto process = std::make_unique<QProcess>();
  QProcess* p = process.get();
  prepareChildProcess(*p);
  p->setProgram(resolveToolPath(program));
  p->setArguments(arguments);
  p->setStandardInputFile(QProcess::nullDevice());
  // Output is collected as it arrives, so the child never blocks on a full pipe.
  QObject::connect(p, &QProcess::readyReadStandardOutput, p, [state, p] { state->out += p->readAllStandardOutput(); });
  QObject::connect(p, &QProcess::readyReadStandardError, p, [state, p] { state->err += p->readAllStandardError(); });
  QObject::connect(p, &QProcess::errorOccurred, p, [state, p](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;  // a crash or a kill still ends in finished
    state->failedToStart = true;
    state->errorText = p->errorString();
    state->ended.complete();
  });
  QObject::connect(p, &QProcess::finished, p, [state] { state->ended.complete(); });

  // The start is reported by the event loop (started or errorOccurred), never
  // waited for here: a fork and exec on a loaded machine must not stall the UI.
  p->start();
  std::unique_ptr<async::Timer> limit;
  if (timeout && !state->ended.isCompleted())
    limit = timers->singleShot(*timeout, [state, p] {
      if (state->ended.isCompleted()) return;
      state->timedOut = true;
      p->kill();
    });
  // A stop may be requested from any thread; the kill runs on this one.
  std::stop_callback stopping(stop, [state, p] {
    QMetaObject::invokeMethod(
        p,
        [state, p] {
          if (state->ended.isCompleted() || state->timedOut) return;
          state->cancelled = true;
          p->kill();
        },
        Qt::QueuedConnection);
  });

  co_await state->ended.future();
  limit.reset();
  if (state->failedToStart) {
    result.errorText = state->errorText;
    co_return result;
  }
  result.started = true;
  result.timedOut = state->timedOut;
  result.cancelled = state->cancelled;
  state->out += p->readAllStandardOutput();
  state->err += p->readAllStandardError();
  result.stdoutText = QString::fromUtf8(state->out);
  result.stderrText = QString::fromUtf8(state->err);
  if (!result.timedOut && !result.cancelled && p->exitStatus() == QProcess::NormalExit) result.exitCode = p->exitCode();
  co_return result;
}

}  // namespace qirvo::platform
