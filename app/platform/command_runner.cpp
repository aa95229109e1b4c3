#include "app/platform/command_runner.h"

#include <QCoroProcess>
#include <QHash>
#include <QProcess>
#include <memory>

#include "app/platform/child_process.h"
#include "app/platform/shared_settings.h"

namespace qirvo::platform {

namespace {

// Where each tool lives on macOS; the by-name ones included.
const QHash<QString, QString>& macosToolLocations() {
  static const QHash<QString, QString> locations = {
      {QStringLiteral("networksetup"), QStringLiteral("/usr/sbin/networksetup")},
      {QStringLiteral("scutil"), QStringLiteral("/usr/sbin/scutil")},
      {QStringLiteral("ipconfig"), QStringLiteral("/usr/sbin/ipconfig")},
      {QStringLiteral("netstat"), QStringLiteral("/usr/sbin/netstat")},
      {QStringLiteral("chown"), QStringLiteral("/usr/sbin/chown")},
      {QStringLiteral("route"), QStringLiteral("/sbin/route")},
      {QStringLiteral("ps"), QStringLiteral("/bin/ps")},
      {QStringLiteral("chmod"), QStringLiteral("/bin/chmod")},
      {QStringLiteral("rm"), QStringLiteral("/bin/rm")},
      {QStringLiteral("stat"), QStringLiteral("/usr/bin/stat")},
      {QStringLiteral("osascript"), QStringLiteral("/usr/bin/osascript")},
      {QStringLiteral("shasum"), QStringLiteral("/usr/bin/shasum")},
  };
  return locations;
}

}  // namespace

QString resolveToolPath(const QString& program) {
  if (program.startsWith(QLatin1Char('/'))) return macosToolPath(program);
  auto it = macosToolLocations().constFind(program);
  return it == macosToolLocations().constEnd() ? program : macosToolPath(*it);
}

QCoro::Task<CommandResult> ProcessCommandRunner::run(QString program, QStringList arguments,
                                                     std::optional<std::chrono::milliseconds> timeout) {
  CommandResult result;
  auto process = std::make_unique<QProcess>();
  prepareChildProcess(*process);
  process->setProgram(resolveToolPath(program));
  process->setArguments(arguments);
  process->setStandardInputFile(QProcess::nullDevice());
  // Output is collected as it arrives, so the child never blocks on a full pipe.
  QByteArray out, err;
  QObject::connect(process.get(), &QProcess::readyReadStandardOutput,
                   [&out, p = process.get()] { out += p->readAllStandardOutput(); });
  QObject::connect(process.get(), &QProcess::readyReadStandardError,
                   [&err, p = process.get()] { err += p->readAllStandardError(); });

  auto coro = qCoro(*process);
  // Waiting for the start is a fork and an exec; QCoro's awaitable start would
  // wait its full time-out for a program that cannot start at all.
  process->start();
  if (!process->waitForStarted(5000)) {
    result.errorText = process->errorString();
    co_return result;
  }
  result.started = true;
  const bool finished = timeout ? co_await coro.waitForFinished(*timeout) : co_await coro.waitForFinished(std::chrono::milliseconds(-1));
  if (!finished && process->state() != QProcess::NotRunning) {
    result.timedOut = true;
    process->kill();
    co_await coro.waitForFinished(std::chrono::seconds(5));
  }
  out += process->readAllStandardOutput();
  err += process->readAllStandardError();
  result.stdoutText = QString::fromUtf8(out);
  result.stderrText = QString::fromUtf8(err);
  if (!result.timedOut && process->exitStatus() == QProcess::NormalExit) result.exitCode = process->exitCode();
  co_return result;
}

}  // namespace qirvo::platform
