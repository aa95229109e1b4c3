/*
 * Turns the text printed by system tools into records, and judges from a snapshot of them whether
 * another VPN or proxy tool competes with this app. The parsers feed the snapshot, small
 * predicates classify single names and addresses, and the three detectors combine these into a
 * signal. For routes and interfaces the owner is first sought in the interface name; a generic
 * name such as utun4 needs further evidence from its addresses or the running processes. The only
 * state kept between calls is a few lookup objects built on first use, so a detector's answer
 * rests on its two arguments and the message texts.
 */
#include "app/network/conflict/environment_detectors.h"

#include <QRegularExpression>
#include <QStringMatcher>

#include <array>
#include <utility>

#include "app/l10n/messages.h"
#include "app/network/conflict/conflict_support.h"

namespace qirvo::network {

namespace {

// Split at "\n", a "\r" before it dropped: a whole process list or routing
// table passes here, where a regular expression costs several times more.
QStringList linesOf(const QString& text) {
  // Empty parts are kept, so text ending in a newline yields an empty last line; each parser below
  // drops it.
  QStringList lines = text.split(QLatin1Char('\n'));
  for (QString& line : lines)
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
  return lines;
}

// The runs of non-space characters of a line.
std::vector<QStringView> wordsOf(QStringView line) {
  // The views point into the caller's string, which must outlive them. parseRoutingTable copies
  // its columns with toString before the line goes out of scope.
  std::vector<QStringView> words;
  qsizetype start = -1;
  // The index runs one past the end, and that extra step counts as a space, so a word that touches
  // the end of the line is closed too. In "ab c" the words close at 2 and at 4.
  for (qsizetype i = 0; i <= line.size(); ++i) {
    const bool space = i == line.size() || line[i].isSpace();
    if (space && start >= 0) {
      words.push_back(line.mid(start, i - start));
      start = -1;
    } else if (!space && start < 0) {
      start = i;
    }
  }
  return words;
}

// Compares with case, so callers lower-case the text first wherever its case may vary.
bool startsWithAny(const QString& s, std::initializer_list<const char*> prefixes) {
  for (const char* p : prefixes)
    if (s.startsWith(QLatin1String(p))) return true;
  return false;
}

// Searched in order; the first fragment found anywhere in the text wins.
constexpr std::array<std::pair<const char*, const char*>, 19> kToolTable{{
    {"clash-verge", "Clash Verge"},
    {"verge-mihomo", "Clash Verge"},
    {"clash verge", "Clash Verge"},
    {"mihomo", "Mihomo"},
    {"clash", "Clash"},
    {"sing-box", "sing-box"},
    {"tailscale", "Tailscale"},
    {"wireguard", "WireGuard"},
    {"openvpn", "OpenVPN"},
    {"anyconnect", "Cisco AnyConnect"},
    {"cisco", "Cisco"},
    {"pangp", "GlobalProtect"},
    {"globalprotect", "GlobalProtect"},
    {"nord", "NordVPN"},
    {"expressvpn", "ExpressVPN"},
    {"proton", "Proton VPN"},
    {"mullvad", "Mullvad"},
    {"surfshark", "Surfshark"},
    {"zerotier", "ZeroTier"},
}};

// Kept apart from the table because it is recognised by whole program names, not by fragments. The
// interface detector compares against this same constant.
const QString kSangforATrust = QStringLiteral("Sangfor aTrust");

records::Map<QString, records::OpenJson> metadataOf(std::initializer_list<std::pair<QString, records::Json>> items) {
  records::Map<QString, records::OpenJson>::Builder b;
  for (const auto& [key, value] : items) b.set(key, records::OpenJson(value));
  return std::move(b).build();
}

records::Json jsonText(const QString& s) { return records::Json(s.toStdString()); }

// The addresses of every snapshot interface of that name (case ignored).
std::vector<QString> addressesOf(const NetworkEnvironmentSnapshot& snapshot, const QString& name) {
  // Interfaces that share a name are pooled. With no match the list is empty, and anyOf over an
  // empty list is false.
  std::vector<QString> out;
  const QString lower = name.toLower();
  for (const InterfaceEntry& i : snapshot.interfaces)
    if (i.name.toLower() == lower) out.insert(out.end(), i.addresses.begin(), i.addresses.end());
  return out;
}

template <class Range, class Pred>
bool anyOf(const Range& r, Pred p) {
  return std::any_of(r.begin(), r.end(), p);
}

}  // namespace

records::List<RouteEntry> parseRoutingTable(const QString& text) {
  std::vector<RouteEntry> routes;
  for (const QString& raw : linesOf(text)) {
    const QString line = raw.trimmed();
    // The line of column titles has enough words to pass the column count below and would become a
    // route, so it has to be dropped by its first word.
    if (line.isEmpty() || startsWithAny(line, {"Routing ", "Internet", "Destination", "Kernel "})) continue;
    const std::vector<QStringView> columns = wordsOf(line);
    if (columns.size() < 3) continue;
    routes.push_back({.destination = columns[0].toString(), .gateway = columns[1].toString(),
                      .interface = columns.back().toString()});
  }
  return records::List<RouteEntry>(std::move(routes));
}

records::List<QString> parseProcessList(const QString& text) {
  std::vector<QString> out;
  for (const QString& raw : linesOf(text))
    if (const QString line = raw.trimmed(); !line.isEmpty()) out.push_back(line);
  return records::List<QString>(std::move(out));
}

records::Map<QString, QString> parseKeyValueLines(const QString& text) {
  // The key ends at the first colon while the value keeps any later ones, so "HTTPProxy : ::1"
  // gives the value "::1". A line without a colon does not match and is dropped.
  static const QRegularExpression pattern(QStringLiteral("^\\s*([^:]+)\\s*:\\s*(.+?)\\s*$"));
  records::Map<QString, QString>::Builder map;
  for (const QString& line : linesOf(text)) {
    const QRegularExpressionMatch m = pattern.match(line);
    if (m.hasMatch()) map.set(m.captured(1).trimmed(), m.captured(2).trimmed());
  }
  return std::move(map).build();
}

SystemProxySnapshot parseScutilProxy(const QString& text) {
  struct Kind {
    const char* enable;
    const char* host;
    const char* port;
  };
  static constexpr std::array<Kind, 3> kinds{{{"HTTPEnable", "HTTPProxy", "HTTPPort"},
                                              {"HTTPSEnable", "HTTPSProxy", "HTTPSPort"},
                                              {"SOCKSEnable", "SOCKSProxy", "SOCKSPort"}}};
  const records::Map<QString, QString> map = parseKeyValueLines(text);
  std::vector<SystemProxyEntry> entries;
  // The order of the kinds matters: the first entry that qualifies also supplies the snapshot's
  // own host and port, so HTTP goes before HTTPS and SOCKS.
  for (const Kind& k : kinds) {
    const QString* on = map.find(QLatin1String(k.enable));
    if (!on || *on != QLatin1String("1")) continue;
    const QString* host = map.find(QLatin1String(k.host));
    SystemProxyEntry entry{.host = host ? *host : QString(), .port = std::nullopt};
    if (const QString* port = map.find(QLatin1String(k.port))) {
      // A port that is missing or not a number does not discard the entry; it stays, without a
      // port.
      bool ok = false;
      const int value = port->toInt(&ok);
      if (ok) entry.port = value;
    }
    if (!entry.host.isEmpty()) entries.push_back(std::move(entry));
  }
  SystemProxySnapshot snapshot;
  // With no entry the default snapshot is returned, which is disabled and has neither host nor
  // port.
  if (entries.empty()) return snapshot;
  snapshot.enabled = true;
  snapshot.host = entries.front().host;
  snapshot.port = entries.front().port;
  snapshot.entries = records::List<SystemProxyEntry>(std::move(entries));
  return snapshot;
}

namespace {

// On the lower-cased text.
bool isOwnCoreLowered(const QString& s) {
  // The matchers compare with case, hence the lower-cased input. The two endings in the return
  // cover a program path outside the bundle, in Unix and in Windows form.
  static const QStringMatcher core(QStringLiteral("qirvovpncore")), bundle(QStringLiteral("/qirvo.app/"));
  return core.indexIn(QStringView(s)) >= 0 || bundle.indexIn(QStringView(s)) >= 0 ||
         s.endsWith(QLatin1String("/qirvo")) || s.endsWith(QLatin1String("\\qirvo.exe"));
}

// A matcher per fragment, made once: each check runs over every process of the
// machine, and a plain search widens its Latin-1 needle and steps one
// character at a time.
const std::array<QStringMatcher, kToolTable.size()>& toolFragments() {
  // Filled in the order of kToolTable, because conflictingToolName uses one index for both arrays.
  // The static is initialised once, even when several threads arrive together.
  static const auto fragments = [] {
    std::array<QStringMatcher, kToolTable.size()> out;
    for (std::size_t i = 0; i < kToolTable.size(); ++i) out[i].setPattern(QString::fromLatin1(kToolTable[i].first));
    return out;
  }();
  return fragments;
}

}  // namespace

bool isOwnCoreProcess(const QString& text) { return isOwnCoreLowered(text.toLower()); }

std::optional<QString> conflictingToolName(const QString& text) {
  const QString s = text.toLower();
  // Has to come before the tool names: a program inside this app's own bundle, such as
  // "/applications/qirvo.app/x/mihomo", would otherwise be reported as Mihomo.
  if (isOwnCoreLowered(s)) return std::nullopt;
  // Takes what follows the last slash of either kind. With no slash both searches give -1, and
  // adding 1 keeps the whole text.
  QStringView segment = QStringView(s).mid(std::max(s.lastIndexOf(QLatin1Char('/')), s.lastIndexOf(QLatin1Char('\\'))) + 1);
  if (segment.endsWith(QLatin1String(".exe"))) segment.chop(4);
  // Whole names are compared here: "atrustagent.exe" matches once its suffix is cut, while a
  // longer name that merely contains it does not.
  if (segment == QLatin1String("atrustagent") || segment == QLatin1String("atrustxtunnel") ||
      segment == QLatin1String("atrustxtunnel-64"))
    return kSangforATrust;
  // Fragments may stand anywhere in the path, so the specific ones must precede the general ones
  // in the table: "verge-mihomo" has to be found as Clash Verge before the bare "mihomo" is tried.
  const auto& fragments = toolFragments();
  for (std::size_t i = 0; i < fragments.size(); ++i)
    if (fragments[i].indexIn(QStringView(s)) >= 0) return QString::fromUtf8(kToolTable[i].second);
  return std::nullopt;
}

// When several tools run, the order of the process list decides. The detectors take this one name
// as the owner of an interface whose own name tells nothing.
std::optional<QString> firstProcessToolName(const records::List<QString>& processes) {
  for (const QString& p : processes)
    if (auto tool = conflictingToolName(p)) return tool;
  return std::nullopt;
}

bool isDefaultRouteDestination(const QString& text) {
  const QString s = text.toLower();
  for (const char* d : {"default", "0.0.0.0/0", "::/0", "0/1", "0.0.0.0/1", "128/1", "128.0.0.0/1"})
    if (s == QLatin1String(d)) return true;
  return false;
}

bool isVpnLikeInterface(const QString& text) {
  const QString s = text.toLower();
  // The short names count only at the start, since "tun" or "wg" may occur inside an unrelated
  // name; the longer words may stand anywhere.
  return startsWithAny(s, {"utun", "tun", "tap", "wg", "ppp"}) || containsAny(s, {"wintun", "wireguard", "tailscale"});
}

bool isZeroTierInterface(const QString& text) { return text.toLower().startsWith(QLatin1String("zt")); }

bool isFakeIpAddress(const QString& text) {
  return startsWithAny(text.toLower(), {"198.18.", "198.19.", "fdfe:dcba:9876:"});
}

bool isCarrierGradeNatAddress(const QString& text) {
  const QStringList parts = text.split(QLatin1Char('.'));
  if (parts.size() != 4) return false;
  bool ok1 = false;
  bool ok2 = false;
  const int first = parts[0].toInt(&ok1);
  const int second = parts[1].toInt(&ok2);
  return ok1 && ok2 && first == 100 && second >= 64 && second <= 127;
}

bool isLocalhostHost(const QString& text) {
  const QString s = text.toLower();
  return s == QLatin1String("127.0.0.1") || s == QLatin1String("localhost") || s == QLatin1String("::1") ||
         s == QLatin1String("[::1]");
}

records::List<NetworkConflictSignal> DefaultRouteConflictDetector::detect(const ConflictDetectionInput& input,
                                                                          const NetworkEnvironmentSnapshot& snapshot) const {
  if (!input.tunEnabled) return {};
  // Looked up once ahead of the loop, because it may have to scan the whole process list.
  const std::optional<QString> processTool = firstProcessToolName(snapshot.processes);
  for (const RouteEntry& route : snapshot.routes) {
    if (!isDefaultRouteDestination(route.destination) || route.interface.isEmpty()) continue;
    std::optional<QString> owner = conflictingToolName(route.interface);
    // A name like "tailscale0" has already given its owner. One like "utun4" is tied to the
    // running tool, through its name, its addresses or the gateway; with no known tool running the
    // route is passed over.
    if (!owner && processTool) {
      const bool owned = (*processTool == QLatin1String("ZeroTier") && isZeroTierInterface(route.interface)) ||
                         isVpnLikeInterface(route.interface) ||
                         anyOf(addressesOf(snapshot, route.interface), isFakeIpAddress) ||
                         (route.gateway && isFakeIpAddress(*route.gateway));
      if (owned) owner = processTool;
    }
    if (!owner) continue;
    const l10n::Messages messages;
    // The first route with an owner ends the search, so the order of the routing table decides
    // which one is reported.
    return {NetworkConflictSignal{
        .type = NetworkConflictSignalType::defaultRoute,
        .ruleId = QStringLiteral("default_route"),
        .message = messages.networkConflictRouteMessage(*owner),
        .detail = messages.networkConflictRouteDetail(*owner),
        .entity = owner,
        .metadata = metadataOf({{QStringLiteral("destination"), jsonText(route.destination)},
                                {QStringLiteral("interface"), jsonText(route.interface)}}),
    }};
  }
  return {};
}

records::List<NetworkConflictSignal> SystemProxyConflictDetector::detect(const ConflictDetectionInput& input,
                                                                         const NetworkEnvironmentSnapshot& snapshot) const {
  if (!snapshot.systemProxy || !snapshot.systemProxy->enabled || !input.systemProxyEnabled) return {};
  QStringList targets;
  for (const SystemProxyEntry& e : snapshot.systemProxy->entries) {
    if (isLocalhostHost(e.host) && e.port == input.mixedPort) continue;
    targets << (e.port ? e.host + QLatin1Char(':') + QString::number(*e.port) : e.host);
  }
  if (targets.isEmpty()) return {};
  const QString joined = targets.join(QStringLiteral(", "));
  const l10n::Messages messages;
  return {NetworkConflictSignal{
      .type = NetworkConflictSignalType::systemProxy,
      .ruleId = QStringLiteral("system_proxy"),
      .message = messages.networkConflictProxyMessage(joined),
      .detail = messages.networkConflictProxyDetail(joined),
      .entity = joined,
      .metadata = metadataOf({{QStringLiteral("source"), jsonText(snapshot.systemProxy->platform)},
                              {QStringLiteral("targets"), jsonText(joined)}}),
  }};
}

records::List<NetworkConflictSignal> VirtualInterfaceConflictDetector::detect(
    const ConflictDetectionInput& input, const NetworkEnvironmentSnapshot& snapshot) const {
  if (!input.tunEnabled) return {};
  const l10n::Messages messages;
  // Captures the messages by reference, which holds because the lambda is only called before
  // detect returns.
  auto signalFor = [&](const QString& owner, records::Map<QString, records::OpenJson> metadata) {
    return records::List<NetworkConflictSignal>{NetworkConflictSignal{
        .type = NetworkConflictSignalType::virtualInterface,
        .ruleId = QStringLiteral("virtual_interface"),
        .message = messages.networkConflictInterfaceMessage(owner),
        .detail = messages.networkConflictInterfaceDetail(owner),
        .entity = owner,
        .metadata = std::move(metadata),
    }};
  };
  const std::optional<QString> processTool = firstProcessToolName(snapshot.processes);
  for (const InterfaceEntry& i : snapshot.interfaces) {
    std::optional<QString> owner = conflictingToolName(i.name);
    if (!owner) {
      if (processTool == QLatin1String("ZeroTier") && isZeroTierInterface(i.name))
        owner = processTool;
      else if (isVpnLikeInterface(i.name) && anyOf(i.addresses, isCarrierGradeNatAddress))
        owner = QStringLiteral("Tailscale");
      else if (processTool && anyOf(i.addresses, isFakeIpAddress))
        owner = processTool;
    }
    if (owner)
      return signalFor(*owner, metadataOf({{QStringLiteral("interface"), jsonText(i.name)},
                                           {QStringLiteral("addressCount"), records::Json(i.addresses.size())}}));
  }
  // Reached only when no interface had an owner. It scans the whole list again because processTool
  // holds just the first tool: with mihomo listed before atrustagent, processTool is Mihomo and
  // aTrust is found only here.
  for (const QString& p : snapshot.processes)
    if (conflictingToolName(p) == kSangforATrust)
      return signalFor(kSangforATrust, metadataOf({{QStringLiteral("evidence"), records::Json("process")}}));
  return {};
}

}  // namespace qirvo::network
