/*
 * Turns the text printed by route, networksetup, scutil and ipconfig into DNS answers. Each query
 * method awaits run(), logs a warning and gives no answer when the tool fails, and otherwise hands
 * the output to one of the free parser functions, which touch no process or member. The queries
 * build on each other: resolverDns falls back to primaryService, which maps the default route's
 * device to a service name, and then to networkServiceDns for that name. An absent optional means
 * the answer could not be found out, while an empty list is a real answer.
 */
#include "app/network/probe/mac_network_probe.h"

#include <QRegularExpression>

#include <arpa/inet.h>

#include "app/platform/command_runner.h"
#include "app/platform/macos_tool_paths.h"
#include "app/shell/logging/app_logger.h"

namespace qirvo::network {

namespace {

const QString kTag = QStringLiteral("DNS");
const QString kRoute = QString::fromLatin1(platform::kRoutePath);
const QString kNetworksetup = QString::fromLatin1(platform::kNetworksetupPath);
const QString kScutil = QString::fromLatin1(platform::kScutilPath);
const QString kIpconfig = QString::fromLatin1(platform::kIpconfigPath);
// Compared as a prefix only, because the tool ends this sentence with the service name.
const QString kNoDnsServers = QStringLiteral("There aren't any DNS Servers set on");

void warn(const QString& text) { shell::AppLogger::logWarning(kTag, text); }

// Argument lists are built outside the coroutines (g++ 12 cannot put a braced
// list of string literals into a coroutine frame).
QStringList args(const char* a) { return {QString::fromLatin1(a)}; }
QStringList args(const char* a, const QString& b) { return {QString::fromLatin1(a), b}; }
QStringList routeDefaultArgs() { return {QStringLiteral("-n"), QStringLiteral("get"), QStringLiteral("default")}; }

QString trimStart(const QString& s) {
  qsizetype i = 0;
  while (i < s.size() && s.at(i).isSpace()) ++i;
  return s.mid(i);
}

}  // namespace

ToolStartError::ToolStartError(const QString& program, const QString& reason)
    : std::runtime_error((program + QStringLiteral(" could not be started: ") + reason).toStdString()) {}

// Takes the first line made up of "interface:" and a single word, so "  interface: en0" gives
// "en0". Text without such a line gives none.
std::optional<QString> parseRouteInterface(const QString& text) {
  static const QRegularExpression line(QStringLiteral("^\\s*interface:\\s*(\\S+)\\s*$"));
  for (const QString& l : text.split(QLatin1Char('\n'))) {
    const auto m = line.match(l);
    if (m.hasMatch()) return m.captured(1);
  }
  return std::nullopt;
}

// Works on blocks separated by a blank line, such as "(1) Wi-Fi" followed by "(Hardware Port:
// Wi-Fi, Device: en0)". For device "en0" the second line selects the block and the first supplies
// the name "Wi-Fi".
std::optional<NetworkServiceRef> parseServiceOrderEntry(const QString& text, const QString& device) {
  static const QRegularExpression deviceRe(QStringLiteral("\\bDevice:\\s*([^,)]+)"));
  static const QRegularExpression nameLineRe(QStringLiteral("^\\(\\d+\\)\\s+"));
  static const QRegularExpression nameRe(QStringLiteral("^\\(\\d+\\)\\s*(.+)$"));
  for (const QString& block : text.split(QStringLiteral("\n\n"))) {
    const QStringList lines = block.split(QLatin1Char('\n'));
    QString deviceLine;
    for (const QString& l : lines)
      if (l.contains(QStringLiteral("Device:"))) {
        deviceLine = l;
        break;
      }
    const auto dm = deviceRe.match(deviceLine);
    // The whole name is compared, so "en1" does not select the block of "en10". A block without a
    // device line leaves deviceLine empty and is skipped; "Device: )" captures just the blank,
    // which trims to nothing and matches no real device.
    if (!dm.hasMatch() || dm.captured(1).trimmed() != device) continue;
    QString nameLine;
    for (const QString& l : lines)
      if (nameLineRe.match(trimStart(l)).hasMatch()) {
        nameLine = l;
        break;
      }
    const auto nm = nameRe.match(nameLine.trimmed());
    // Once the device has matched, a missing or unusable name ends the search; later blocks are
    // not tried.
    if (!nm.hasMatch()) return std::nullopt;
    const QString name = stripDisabledMark(nm.captured(1).trimmed());
    if (name.isEmpty()) return std::nullopt;
    return NetworkServiceRef{device, name};
  }
  return std::nullopt;
}

// Removes one leading "*" and the blanks after it, so "* Wi-Fi" becomes "Wi-Fi". A name without
// the mark comes back unchanged, blanks included.
QString stripDisabledMark(const QString& name) {
  if (!name.startsWith(QLatin1Char('*'))) return name;
  return trimStart(name.mid(1));
}

// Returns the servers of the first resolver block that has any, in their printed order. If
// resolver #1 lists none and resolver #2 lists two, the two are returned and resolver #3 is not
// read.
QStringList parseResolverNameservers(const QString& text) {
  static const QRegularExpression resolverRe(QStringLiteral("^resolver #\\d+"));
  static const QRegularExpression nameserverRe(QStringLiteral("^nameserver\\[\\d+\\]\\s*:\\s*(\\S+)\\s*$"));
  QStringList collected;
  bool inside = false;
  for (const QString& raw : text.split(QLatin1Char('\n'))) {
    const QString l = raw.trimmed();
    // The scoped section repeats resolvers per interface, so reading stops here with whatever the
    // general section gave, possibly nothing.
    if (l.startsWith(QStringLiteral("DNS configuration (for scoped queries)"))) return collected;
    if (resolverRe.match(l).hasMatch()) {
      // A new header closes the block before it: with servers collected that block is the answer,
      // without any the search moves on to this one.
      if (inside && !collected.isEmpty()) return collected;
      collected.clear();
      inside = true;
      continue;
    }
    // Lines ahead of the first resolver header belong to no block and are ignored.
    if (!inside) continue;
    const auto m = nameserverRe.match(l);
    if (m.hasMatch()) collected.append(m.captured(1));
  }
  return collected;
}

QStringList parseDhcpDnsLine(const QString& text) {
  static const QRegularExpression ipv4Re(QStringLiteral("\\b(?:\\d{1,3}\\.){3}\\d{1,3}\\b"));
  for (const QString& l : text.split(QLatin1Char('\n'))) {
    if (!l.contains(QStringLiteral("domain_name_server"))) continue;
    QStringList out;
    for (auto it = ipv4Re.globalMatch(l); it.hasNext();) out.append(it.next().captured(0));
    return out;
  }
  return {};
}

QStringList nonEmptyTrimmedLines(const QString& text) {
  QStringList out;
  for (const QString& l : text.split(QLatin1Char('\n'))) {
    const QString t = l.trimmed();
    if (!t.isEmpty()) out.append(t);
  }
  return out;
}

QStringList parseAllNetworkServices(const QString& text) {
  QStringList lines = text.split(QLatin1Char('\n'));
  // The heading goes by position, not by its wording, so the first line is dropped whatever it
  // says.
  if (!lines.isEmpty()) lines.removeFirst();
  QStringList out;
  for (const QString& l : lines) {
    QString t = l.trimmed();
    if (t.isEmpty()) continue;
    if (t.startsWith(QLatin1Char('*'))) t = t.mid(1).trimmed();
    out.append(t);
  }
  return out;
}

// Trimming comes first so that leading blank lines cannot hide the "no servers" sentence, which
// would otherwise be returned as if it were a server.
QStringList parseServiceDns(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty() || t.startsWith(kNoDnsServers)) return {};
  return nonEmptyTrimmedLines(t);
}

bool isValidDnsList(const QStringList& list) {
  for (const QString& entry : list) {
    const QByteArray bytes = entry.toUtf8();
    // An in6_addr has room for either family, so one buffer serves both calls; its content is not
    // used.
    in6_addr buffer{};
    // Only 1 means a valid address; inet_pton answers 0 for malformed text and -1 for an error, so
    // comparing with 1 rejects both.
    if (inet_pton(AF_INET, bytes.constData(), &buffer) != 1 && inet_pton(AF_INET6, bytes.constData(), &buffer) != 1)
      return false;
  }
  return true;
}

// Order and duplicates count: the same servers in another order are a different list.
bool sameStringList(const QStringList& a, const QStringList& b) { return a == b; }

MacNetworkProbe::MacNetworkProbe(std::shared_ptr<platform::CommandRunner> runner, NetworkToolLimits limits)
    : runner_(std::move(runner)), limits_(limits) {}

QCoro::Task<MacNetworkProbe::Output> MacNetworkProbe::run(QString program, QStringList arguments) const {
  // The runner and the limit are copied into the coroutine frame before the wait, so the runner
  // stays alive and nothing after the wait reads a member of the probe.
  const std::shared_ptr<platform::CommandRunner> runner = runner_;
  const auto limit = limits_.commandTimeout;
  const platform::CommandResult r = co_await runner->run(program, arguments, limit);
  // Checked before the other results because a tool that did not start has no exit status to
  // judge. The exception passes through the query methods, none of which catches it.
  if (!r.started) throw ToolStartError(program, r.errorText);
  Output out;
  // A killed tool is sorted out before its exit code is looked at; with a limit of 5000 the
  // warning ends "killed after 5000 ms".
  if (r.timedOut) {
    out.failure = QStringLiteral("killed after ") + QString::number(limit.count()) + QStringLiteral(" ms");
  } else if (r.exitCode != 0) {
    out.failure = r.stderrText;
  } else {
    out.ok = true;
    out.stdoutText = r.stdoutText;
  }
  co_return out;
}

// Needs two runs: route names the device of the default route, then the service order translates
// that device into a service. A failed run is logged, but a missing interface line or an unlisted
// device gives none silently.
QCoro::Task<std::optional<NetworkServiceRef>> MacNetworkProbe::primaryService() const {
  const Output route = co_await run(kRoute, routeDefaultArgs());
  if (!route.ok) {
    warn(QStringLiteral("route default failed: ") + route.failure);
    co_return std::nullopt;
  }
  const std::optional<QString> device = parseRouteInterface(route.stdoutText);
  if (!device) co_return std::nullopt;
  const Output order = co_await run(kNetworksetup, args("-listnetworkserviceorder"));
  if (!order.ok) {
    warn(QStringLiteral("networksetup service order failed: ") + order.failure);
    co_return std::nullopt;
  }
  co_return parseServiceOrderEntry(order.stdoutText, *device);
}

// Keeps two cases apart that primaryService merges: ok false means the command failed, ok true
// without an entry means that no usable service was found for the device.
QCoro::Task<ServiceOrderLookup> MacNetworkProbe::serviceOrderEntry(QString device) const {
  const Output order = co_await run(kNetworksetup, args("-listnetworkserviceorder"));
  if (!order.ok) {
    warn(QStringLiteral("list service order failed: ") + order.failure);
    co_return ServiceOrderLookup{};
  }
  co_return ServiceOrderLookup{true, parseServiceOrderEntry(order.stdoutText, device)};
}

QCoro::Task<std::optional<QStringList>> MacNetworkProbe::allNetworkServices() const {
  const Output out = co_await run(kNetworksetup, args("-listallnetworkservices"));
  if (!out.ok) {
    warn(QStringLiteral("list network services failed: ") + out.failure);
    co_return std::nullopt;
  }
  co_return parseAllNetworkServices(out.stdoutText);
}

// None means the command failed; an empty list means that it answered and the service has no
// servers set by hand.
QCoro::Task<std::optional<QStringList>> MacNetworkProbe::networkServiceDns(QString serviceName) const {
  const Output out = co_await run(kNetworksetup, args("-getdnsservers", serviceName));
  if (!out.ok) {
    warn(QStringLiteral("get DNS failed service=") + serviceName + QStringLiteral(" stderr=") + out.failure);
    co_return std::nullopt;
  }
  co_return parseServiceDns(out.stdoutText);
}

QCoro::Task<std::optional<QStringList>> MacNetworkProbe::resolverDns() const {
  const Output out = co_await run(kScutil, args("--dns"));
  if (!out.ok) {
    warn(QStringLiteral("scutil --dns failed: ") + out.failure);
    co_return std::nullopt;
  }
  const QStringList nameservers = parseResolverNameservers(out.stdoutText);
  // Without any server in the resolver list, the servers configured on the primary service are
  // asked for instead. That answer may itself be an empty list.
  if (!nameservers.isEmpty()) co_return nameservers;
  const std::optional<NetworkServiceRef> primary = co_await primaryService();
  if (!primary) co_return std::nullopt;
  co_return co_await networkServiceDns(primary->name);
}

// A packet without a DNS line gives an empty list, so none is left to mean a failed command.
QCoro::Task<std::optional<QStringList>> MacNetworkProbe::dhcpDns(QString device) const {
  const Output out = co_await run(kIpconfig, args("getpacket", device));
  if (!out.ok) {
    warn(QStringLiteral("ipconfig getpacket failed device=") + device + QStringLiteral(" stderr=") + out.failure);
    co_return std::nullopt;
  }
  co_return parseDhcpDnsLine(out.stdoutText);
}

}  // namespace qirvo::network
