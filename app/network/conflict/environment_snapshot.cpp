/*
 * Collects routes, interfaces, processes and the system proxy side by side, and passes the text of
 * the command-line tools to the parsers. collect starts four tasks before it awaits the first;
 * three go through runCommand to runStep, and the fourth lists the interfaces on a worker thread.
 * Each step catches its own failures and turns them into an empty result, so one slow or broken
 * tool does not cost the other parts. The coroutines take what they need from the collector before
 * they first suspend and do not touch it afterwards.
 */
#include "app/network/conflict/conflict_support.h"
#include "app/network/conflict/environment_snapshot.h"

#include <QCoroFuture>
#include <QNetworkInterface>
#include <QtConcurrent>

#include "app/platform/command_runner.h"
#include "app/platform/macos_tool_paths.h"
#include "app/network/conflict/environment_detectors.h"
#include "app/shell/logging/app_logger.h"
#include "app/state/async/timer_factory.h"
#include "app/state/async/with_timeout.h"

namespace qirvo::network {

namespace {

// Owns what the steps need, so a step that outlives its collector stays valid.
QCoro::Task<std::optional<QString>> runStep(std::shared_ptr<platform::CommandRunner> runner, QString name,
                                            QString executable, QStringList arguments,
                                            std::chrono::milliseconds limit) {
  QString failure;
  try {
    // The runner kills and reaps a child that overruns the limit.
    const platform::CommandResult r = co_await runner->run(executable, arguments, limit);
    // A non-zero exit is not by itself a failure: whatever the tool printed is still returned and
    // parsed. Only a non-zero exit with blank output counts as no result.
    if (r.timedOut)
      failure = QStringLiteral("timed out after %1 ms").arg(limit.count());
    else if (!r.started || r.cancelled)
      failure = r.errorText.isEmpty() ? QStringLiteral("could not start") : r.errorText;
    else if (r.exitCode != 0 && r.stdoutText.trimmed().isEmpty())
      co_return std::nullopt;
    else
      co_return r.stdoutText;
  } catch (...) {
    // The text has to be taken inside the handler, since current_exception is null once the
    // handler has ended.
    failure = failureText(std::current_exception());
  }
  shell::AppLogger::logWarning(kConflictLogTag, name + QStringLiteral(" snapshot skipped: ") + failure);
  co_return std::nullopt;
}

// The worker's outcome travels as a value: QtConcurrent would wrap an exception
// it does not know and lose its text.
struct Listing {
  records::List<InterfaceEntry> entries;
  std::optional<QString> failure;
};

QCoro::Task<records::List<InterfaceEntry>> listOnWorker(std::shared_ptr<InterfaceLister> lister) {
  // The lambda holds its own shared pointer, so the lister stays alive until the worker is done,
  // even if the time limit has passed and nobody waits any more.
  QFuture<Listing> work = QtConcurrent::run([lister] {
    try {
      return Listing{lister->listInterfaces(), std::nullopt};
    } catch (...) {
      return Listing{{}, failureText(std::current_exception())};
    }
  });
  Listing listing = co_await work;
  // Thrown again on the awaiting side, where collectInterfaces logs it in the same handler as a
  // timeout.
  if (listing.failure) throw std::runtime_error(listing.failure->toStdString());
  co_return listing.entries;
}

}  // namespace

records::List<InterfaceEntry> SystemInterfaceLister::listInterfaces() {
  std::vector<InterfaceEntry> out;
  for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
    if (i.flags().testFlag(QNetworkInterface::IsLoopBack)) continue;
    std::vector<QString> addresses;
    for (const QNetworkAddressEntry& a : i.addressEntries()) {
      const QHostAddress ip = a.ip();
      if (ip.isLoopback() || ip.isLinkLocal()) continue;
      addresses.push_back(ip.toString());
    }
    // An interface left with no addresses is still listed, because the detectors can recognise a
    // tool by the interface name alone.
    out.push_back({.name = i.name(), .addresses = records::List<QString>(std::move(addresses))});
  }
  return records::List<InterfaceEntry>(std::move(out));
}

EnvironmentSnapshotCollector::EnvironmentSnapshotCollector(Dependencies dependencies)
    : deps_(std::move(dependencies)) {}

QCoro::Task<std::optional<QString>> EnvironmentSnapshotCollector::runCommand(QString executable,
                                                                           QStringList arguments) const {
  // The name is for the log: "/usr/sbin/netstat" becomes "netstat", and a path without a slash
  // stays whole. It must be cut before executable is moved from.
  const QString name = executable.mid(executable.lastIndexOf(QLatin1Char('/')) + 1);
  return runStep(deps_.runner, name, std::move(executable), std::move(arguments), deps_.stepLimit);
}

QCoro::Task<records::List<InterfaceEntry>> EnvironmentSnapshotCollector::collectInterfaces() const {
  // Local copies, so the coroutine does not reach through this after it suspends and the collector
  // may go away in the meantime.
  const std::shared_ptr<InterfaceLister> lister = deps_.interfaces;
  const std::shared_ptr<async::TimerFactory> timers = deps_.timers;
  const std::chrono::milliseconds limit = deps_.stepLimit;
  try {
    // A listing past the limit is left to finish on its worker; its result is dropped.
    co_return co_await async::withTimeout(*timers, listOnWorker(lister), limit);
  } catch (...) {
    shell::AppLogger::logWarning(kConflictLogTag,
                                 QStringLiteral("interface snapshot skipped: ") + failureText(std::current_exception()));
  }
  co_return records::List<InterfaceEntry>{};
}

// A QCoro task starts running when it is created, so the steps overlap and the wait is set by the
// slowest one, not by the sum: near 850 ms with the default limit, not four times that. Awaiting
// one task before creating the next would lose this.
QCoro::Task<NetworkEnvironmentSnapshot> EnvironmentSnapshotCollector::collect(ConflictDetectionInput) const {
  // Absolute paths: a PATH entry the user can write to must not decide which
  // program answers.
  QCoro::Task<std::optional<QString>> routes = runCommand(QString::fromLatin1(platform::kNetstatPath), {QStringLiteral("-rn")});
  QCoro::Task<records::List<InterfaceEntry>> interfaces = collectInterfaces();
  QCoro::Task<std::optional<QString>> processes =
      runCommand(QString::fromLatin1(platform::kPsPath), {QStringLiteral("-axo"), QStringLiteral("comm=")});
  QCoro::Task<std::optional<QString>> proxy = runCommand(QString::fromLatin1(platform::kScutilPath), {QStringLiteral("--proxy")});

  // All four are running; none of them throws.
  NetworkEnvironmentSnapshot snapshot;
  if (auto text = co_await std::move(routes); text && !text->isEmpty()) snapshot.routes = parseRoutingTable(*text);
  snapshot.interfaces = co_await std::move(interfaces);
  if (auto text = co_await std::move(processes); text && !text->isEmpty())
    snapshot.processes = parseProcessList(*text);
  // Without output systemProxy stays unset, which differs from a snapshot that was read and is
  // disabled. The proxy detector reports neither.
  if (auto text = co_await std::move(proxy); text && !text->isEmpty()) snapshot.systemProxy = parseScutilProxy(*text);
  co_return snapshot;
}

}  // namespace qirvo::network
