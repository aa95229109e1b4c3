/*
 * Points the proxy settings of the macOS network services at the app's own listener, checks them,
 * and clears them again, all through networksetup. setAll lists the services, runs the set
 * commands for each and reads the result back; clearAll hands the shared blocking clear to a
 * worker thread. Both take the writes_ lock first, so a set and a clear on one object do not
 * interleave. Each changing command of a set, and each run of a clear, also needs a pass from the
 * gate, which refuses once the termination clean-up has begun.
 */
#include "app/network/system_proxy/macos_system_proxy.h"

#include <QThreadPool>

#include <stdexcept>
#include <utility>

#include "app/network/assets/file_worker.h"
#include "app/platform/command_runner.h"
#include "app/platform/macos_tool_paths.h"
#include "app/shell/logging/app_logger.h"

namespace qirvo::network {

namespace {

const QString kTag = QStringLiteral("SYS_PROXY");
// The same constant that readBack compares with, so a set and its check agree on the host.
const QString kLoopback = QString::fromLatin1(kAppListenerHost);

QString tool() { return QString::fromLatin1(platform::kNetworksetupPath); }

std::vector<std::string> toStd(const QStringList& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const QString& s : list) out.push_back(s.toStdString());
  return out;
}

ToolRun toToolRun(const platform::CommandResult& r) {
  ToolRun run;
  run.started = r.started;
  // A cancelled run is folded into the time-out, since ToolRun is given no separate flag for it
  // here.
  run.timedOut = r.timedOut || r.cancelled;
  run.exitCode = r.exitCode;
  run.out = r.stdoutText.toStdString();
  run.err = r.stderrText.toStdString();
  run.startError = r.errorText.toStdString();
  return run;
}

void log(ClearLogLevel level, const std::string& message) {
  const QString text = QString::fromStdString(message);
  switch (level) {
    case ClearLogLevel::info:
      shell::AppLogger::logInfo(kTag, text);
      break;
    case ClearLogLevel::warning:
      shell::AppLogger::logWarning(kTag, text);
      break;
    case ClearLogLevel::error:
      shell::AppLogger::logError(kTag, text);
      break;
  }
}

// Why a set or clear is refused once the process has begun to end.
const char* const kClosed = "refused: the termination clean-up has begun";

}  // namespace

// Lists seven runs for one service: for web, secure web and SOCKS the state is switched on and
// then host and port are written, and the bypass domains come last. The domains are joined with
// commas into a single argument. A service name with blanks stays one argument because each list
// element is passed by itself.
std::vector<QStringList> setProxyArguments(const QString& service, int port, const std::vector<std::string>& bypass) {
  const QString p = QString::number(port);
  QStringList domains;
  for (const std::string& d : bypass) domains.append(QString::fromStdString(d));
  return {
      {QStringLiteral("-setwebproxystate"), service, QStringLiteral("on")},
      {QStringLiteral("-setwebproxy"), service, kLoopback, p},
      {QStringLiteral("-setsecurewebproxystate"), service, QStringLiteral("on")},
      {QStringLiteral("-setsecurewebproxy"), service, kLoopback, p},
      {QStringLiteral("-setsocksfirewallproxystate"), service, QStringLiteral("on")},
      {QStringLiteral("-setsocksfirewallproxy"), service, kLoopback, p},
      {QStringLiteral("-setproxybypassdomains"), service, domains.join(QLatin1Char(','))},
  };
}

// Converts the commands of clearServiceCommands instead of keeping a second list here, so a change
// there shows up here as well.
std::vector<QStringList> clearProxyArguments(const QString& service) {
  std::vector<QStringList> out;
  for (const std::vector<std::string>& args : clearServiceCommands(service.toStdString())) {
    QStringList list;
    for (const std::string& a : args) list.append(QString::fromStdString(a));
    out.push_back(std::move(list));
  }
  return out;
}

QStringList parseProxyServiceList(const QString& text) {
  QStringList out;
  for (const std::string& s : parseServiceList(text.toStdString())) out.append(QString::fromStdString(s));
  return out;
}

MacosSystemProxy::MacosSystemProxy(std::shared_ptr<platform::CommandRunner> runner, NetworkToolLimits limits)
    : MacosSystemProxy(std::move(runner), limits, Options{}) {}

MacosSystemProxy::MacosSystemProxy(std::shared_ptr<platform::CommandRunner> runner, NetworkToolLimits limits,
                                   Options options)
    : runner_(std::move(runner)), limits_(limits), options_(std::move(options)) {
  // From here on the gate pointer is set, which setAll and clearJob rely on when they use it
  // unchecked. It is not owned, so a gate passed in the options must outlive this object.
  if (!options_.gate) options_.gate = &processSystemProxyGate();
}

QCoro::Task<QStringList> MacosSystemProxy::listServices() {
  const std::shared_ptr<platform::CommandRunner> runner = runner_;
  const std::vector<std::string> argv{"-listallnetworkservices"};
  QStringList args;
  args.append(QString::fromStdString(argv.front()));
  const platform::CommandResult r = co_await runner->run(tool(), args, limits_.commandTimeout);
  const ToolRun run = toToolRun(r);
  // Any outcome but done throws, so an unreadable list is not mistaken for a Mac without services.
  // setAll catches this and returns false.
  if (judgeRun(run) != RunOutcome::done) throw std::runtime_error(describeRun(argv, run));
  co_return parseProxyServiceList(r.stdoutText);
}

// Returns true only if each service the tool knows was written and read back correctly; with no
// services at all it is also true. A false result does not undo the commands that already ran.
QCoro::Task<bool> MacosSystemProxy::setAll(int port, std::vector<std::string> bypassDomains) {
  auto guard = co_await writes_.lock();
  SystemProxyGate& gate = *options_.gate;
  // Noted before the first command is run, because clearJob takes its ports from the gate: a clear
  // after a set that stopped halfway must still know this port.
  gate.noteListenerPort(port);
  // An early way out that saves listing the services. It does not replace the pass below, as the
  // gate may close during any of the waits that follow.
  if (gate.isClosed()) {
    log(ClearLogLevel::warning, std::string("set ") + kClosed);
    co_return false;
  }
  QStringList services;
  try {
    services = co_await listServices();
  } catch (const std::exception& e) {
    log(ClearLogLevel::error, e.what());
    co_return false;
  }
  for (const QString& service : services) {
    bool known = true;
    for (QStringList& args : setProxyArguments(service, port, bypassDomains)) {
      const std::vector<std::string> argv = toStd(args);
      // One pass covers one command, not the whole set, so closing the gate stops the set between
      // two commands and the remaining ones are refused.
      std::optional<SystemProxyGate::Pass> pass = gate.enter();
      if (!pass) {
        log(ClearLogLevel::warning, std::string("set ") + kClosed);
        co_return false;
      }
      const ToolRun run = toToolRun(co_await runner_->run(tool(), std::move(args), limits_.commandTimeout));
      // The pass is held across the wait for the tool and given back as soon as it ends, before
      // the result is judged or logged.
      pass.reset();
      const RunOutcome outcome = judgeRun(run);
      // An unknown service is skipped along with its remaining commands and its read-back, and the
      // next service still gets its turn. Any other failure ends the whole set.
      if (outcome == RunOutcome::unknownService) {
        log(ClearLogLevel::warning,
            "networksetup does not know the service \"" + service.toStdString() + "\"; skipped");
        known = false;
        break;
      }
      if (outcome == RunOutcome::failed) {
        log(ClearLogLevel::error, describeRun(argv, run));
        co_return false;
      }
    }
    if (known && !co_await readBack(service, port)) co_return false;
  }
  co_return true;
}

// Asks for each proxy kind again, since a command that reports success does not prove the setting
// took hold. These runs change nothing and take no pass from the gate.
QCoro::Task<bool> MacosSystemProxy::readBack(QString service, int port) {
  const std::string name = service.toStdString();
  for (const char* kind : kProxyKinds) {
    std::vector<std::string> argv;
    argv.push_back(std::string("-get") + kind);
    argv.push_back(name);
    QStringList args;
    args.append(QString::fromStdString(argv.front()));
    args.append(service);
    const ToolRun run = toToolRun(co_await runner_->run(tool(), args, limits_.commandTimeout));
    if (judgeRun(run) != RunOutcome::done) {
      log(ClearLogLevel::error, describeRun(argv, run));
      co_return false;
    }
    const std::optional<ProxyReading> reading = parseProxyReading(run.out);
    if (!reading) {
      log(ClearLogLevel::error, commandText(argv) + ": unreadable answer");
      co_return false;
    }
    // All three must match: after a set to port 7890, an enabled proxy on the right host but with
    // port 7891 still counts as a failure.
    if (!reading->enabled || reading->server != kAppListenerHost || reading->port != port) {
      log(ClearLogLevel::error, std::string("read back after the set: ") + kind + " of \"" + name +
                                    "\" does not point at " + kAppListenerHost + ":" + std::to_string(port));
      co_return false;
    }
  }
  co_return true;
}

namespace {

// Carries the result and the log lines from the worker back to the event loop.
struct ClearOutcome {
  bool ok = false;
  std::vector<std::pair<ClearLogLevel, std::string>> lines;
};

}  // namespace

// The shared clear as a job for a worker: every run passes the gate, so none
// starts once the clean-up has begun; the lines are kept for the loop's thread.
struct MacosSystemProxy::ClearJob {
  // The job holds its own copies of the runner and the ports, so the worker does not reach into
  // the proxy object; only the gate is shared.
  BlockingToolRunner runner;
  SystemProxyGate* gate;
  std::vector<int> ports;

  ClearOutcome operator()() const {
    const BlockingToolRunner gated = [this](const std::vector<std::string>& args) {
      // The pass lives until the lambda returns, so it covers the whole blocking run.
      std::optional<SystemProxyGate::Pass> pass = gate->enter();
      if (!pass) {
        // A refusal is handed back as a run carrying a start error, so the shared clear deals with
        // it like any other result.
        ToolRun refused;
        refused.startError = kClosed;
        return refused;
      }
      return runner(args);
    };
    ClearOutcome o;
    o.ok = clearOwnSystemProxy(gated, ports, [&o](ClearLogLevel level, const std::string& line) {
      o.lines.emplace_back(level, line);
    });
    return o;
  }
};

// Called by clearAll once it holds the lock, so the ports include those noted by sets that have
// finished before.
MacosSystemProxy::ClearJob MacosSystemProxy::clearJob() const {
  ClearJob job{options_.clearRunner, options_.gate, options_.gate->listenerPorts()};
  // A runner given in the options takes precedence; otherwise one is built that spawns the
  // resolved tool with the usual time limit.
  if (!job.runner)
    job.runner = spawningToolRunner(platform::resolveToolPath(tool()).toStdString(), limits_.commandTimeout);
  return job;
}

// The lock is kept until the worker is done and its lines are logged, so a waiting set starts only
// after the clear has finished.
QCoro::Task<bool> MacosSystemProxy::clearAll() {
  auto guard = co_await writes_.lock();
  // The clear blocks on each run, so it runs on a worker; its lines are logged
  // here, in order, once it is done.
  const ClearOutcome outcome = co_await runOnPool(*QThreadPool::globalInstance(), clearJob());
  for (const auto& [level, line] : outcome.lines) log(level, line);
  co_return outcome.ok;
}

QCoro::Task<QString> MacosSystemProxy::lastWriteDiagnostics() { co_return QStringLiteral("unavailable"); }

QCoro::Task<QString> MacosSystemProxy::collectDiagnostics() { co_return QStringLiteral("unavailable"); }

}  // namespace qirvo::network
