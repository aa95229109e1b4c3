#include "app/network/system_proxy/macos_system_proxy.h"

#include <stdexcept>

#include "app/platform/command_runner.h"
#include "app/state/async/when_all.h"

namespace qirvo::network {

namespace {

const QString kLoopback = QStringLiteral("127.0.0.1");

QStringList listArgs() { return {QStringLiteral("-listallnetworkservices")}; }

QString tool() { return QString::fromLatin1(kNetworksetupPath); }

std::vector<QStringList> clearCommands(const QString& service, int, const std::vector<std::string>&) {
  return clearProxyArguments(service);
}

QString failureOf(const platform::CommandResult& r, std::chrono::milliseconds limit) {
  if (r.timedOut) return QStringLiteral("networksetup killed after ") + QString::number(limit.count()) + QStringLiteral(" ms");
  return QStringLiteral("networksetup could not be started: ") + r.errorText;
}

}  // namespace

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

std::vector<QStringList> clearProxyArguments(const QString& service) {
  return {
      {QStringLiteral("-setautoproxystate"), service, QStringLiteral("off")},
      {QStringLiteral("-setwebproxystate"), service, QStringLiteral("off")},
      {QStringLiteral("-setsecurewebproxystate"), service, QStringLiteral("off")},
      {QStringLiteral("-setsocksfirewallproxystate"), service, QStringLiteral("off")},
      {QStringLiteral("-setproxybypassdomains"), service, QString()},
  };
}

QStringList parseProxyServiceList(const QString& text) {
  QStringList out;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    if (line.contains(QLatin1Char('*'))) continue;
    const QString name = line.trimmed();
    if (!name.isEmpty()) out.append(name);
  }
  return out;
}

MacosSystemProxy::MacosSystemProxy(std::shared_ptr<platform::CommandRunner> runner, NetworkToolLimits limits)
    : runner_(std::move(runner)), limits_(limits) {}

QCoro::Task<QStringList> MacosSystemProxy::listServices() {
  const std::shared_ptr<platform::CommandRunner> runner = runner_;
  const auto limit = limits_.commandTimeout;
  const platform::CommandResult r =
      co_await runner->run(tool(), listArgs(), limit);
  if (!r.started || r.timedOut) throw std::runtime_error(failureOf(r, limit).toStdString());
  co_return parseProxyServiceList(r.stdoutText);
}

QCoro::Task<bool> MacosSystemProxy::runTogether(std::vector<QStringList> commands) {
  const std::shared_ptr<platform::CommandRunner> runner = runner_;
  const auto limit = limits_.commandTimeout;
  std::vector<QCoro::Task<platform::CommandResult>> runs;
  runs.reserve(commands.size());
  for (QStringList& args : commands) runs.push_back(runner->run(tool(), std::move(args), limit));
  const std::vector<platform::CommandResult> results = co_await async::whenAll(std::move(runs));
  // The exit status is not examined: networksetup reports an unknown service
  // there, which is no reason to leave the other services unset.
  for (const platform::CommandResult& r : results)
    if (!r.started || r.timedOut) throw std::runtime_error(failureOf(r, limit).toStdString());
  co_return true;
}

QCoro::Task<bool> MacosSystemProxy::writeAll(
    std::vector<QStringList> (*build)(const QString&, int, const std::vector<std::string>&), int port,
    std::vector<std::string> bypass) {
  auto guard = co_await writes_.lock();
  try {
    const QStringList services = co_await listServices();
    for (const QString& service : services) co_await runTogether(build(service, port, bypass));
  } catch (const std::exception&) {
    co_return false;
  }
  co_return true;
}

QCoro::Task<bool> MacosSystemProxy::setAll(int port, std::vector<std::string> bypassDomains) {
  co_return co_await writeAll(&setProxyArguments, port, std::move(bypassDomains));
}

QCoro::Task<bool> MacosSystemProxy::clearAll() { co_return co_await writeAll(&clearCommands, 0, std::vector<std::string>()); }

QCoro::Task<QString> MacosSystemProxy::lastWriteDiagnostics() { co_return QStringLiteral("unavailable"); }

QCoro::Task<QString> MacosSystemProxy::collectDiagnostics() { co_return QStringLiteral("unavailable"); }

}  // namespace qirvo::network
