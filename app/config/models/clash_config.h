// The configuration patch: the user's own settings for the core (ports, mode,
// LAN access, TUN, DNS, hosts and a few switches), stored as the
// clashConfigPatch part of Config and laid over the subscription profile by
// every apply run.
//
// JSON keys are the core's kebab-case keys, written in field order, every
// field always. Reading: absent or null takes the default; whole numbers take
// any JSON number truncated toward zero; a value of the wrong kind fails the
// read, except where a field says otherwise.
#pragma once

#include <optional>
#include <string>

#include "app/state/enums/other_enums.h"
#include "app/state/enums/state_enums.h"
#include "app/state/values/truncating_int.h"
#include "app/state/records/record.h"

namespace qirvo::config {

using records::Json;
using records::List;
using records::Map;
using records::MapOrder;
using records::OpenJson;
using state::DnsMode;
using state::FindProcessMode;
using state::GroupType;
using state::Mode;
using state::RouteMode;
using state::TruncatingInt;
using state::TunStack;

// The listener the generator injects so that the app's own requests can travel
// through the tunnel.
inline constexpr const char* kVuvadarInListenerName = "vuvadar-in";

using Listener = Map<std::string, OpenJson>;

struct Tun {
  bool enable = false;
  std::string device = "QirvoVPN";
  TruncatingInt mtu = 9000;
  bool autoRoute = false;
  TunStack stack = TunStack::mixed;
  List<std::string> dnsHijack{"any:53"};
  List<std::string> routeAddress;
  QIRVO_RECORD(Tun, enable, device, mtu, (autoRoute, jsonKey("auto-route")), stack, (dnsHijack, jsonKey("dns-hijack")),
               (routeAddress, jsonKey("route-address")))

  // The default block when the object cannot be read, for any reason.
  static Tun fromJsonOrDefault(const Json& j);
  // The block the core gets: routes set up by the core, no explicit route
  // addresses. Both route modes give the same block.
  Tun forRouteMode(RouteMode routeMode) const;
};

struct FallbackFilter {
  bool geoip = false;
  std::string geoipCode;
  List<std::string> geosite;
  List<std::string> ipcidr;
  List<std::string> domain;
  QIRVO_RECORD(FallbackFilter, geoip, (geoipCode, jsonKey("geoip-code")), geosite, ipcidr, domain)
};

List<std::string> defaultFakeIpFilter();
List<std::string> defaultNameservers();
List<std::string> defaultFallbackNameservers();
List<std::string> defaultProxyServerNameservers();

struct Dns {
  bool enable = true;
  std::string listen = "0.0.0.0:1053";
  bool preferH3 = false;
  bool useHosts = true;
  bool useSystemHosts = true;
  bool respectRules = false;
  bool ipv6 = false;
  List<std::string> defaultNameserver{"223.5.5.5"};
  DnsMode enhancedMode = DnsMode::fakeIp;
  std::string fakeIpRange = "198.18.0.1/16";
  List<std::string> fakeIpFilter = defaultFakeIpFilter();
  Map<std::string, std::string> nameserverPolicy;
  List<std::string> nameserver = defaultNameservers();
  List<std::string> fallback = defaultFallbackNameservers();
  List<std::string> proxyServerNameserver = defaultProxyServerNameservers();
  FallbackFilter fallbackFilter;
  QIRVO_RECORD(Dns, enable, listen, (preferH3, jsonKey("prefer-h3")), (useHosts, jsonKey("use-hosts")),
               (useSystemHosts, jsonKey("use-system-hosts")), (respectRules, jsonKey("respect-rules")), ipv6,
               (defaultNameserver, jsonKey("default-nameserver")), (enhancedMode, jsonKey("enhanced-mode")),
               (fakeIpRange, jsonKey("fake-ip-range")), (fakeIpFilter, jsonKey("fake-ip-filter")),
               (nameserverPolicy, jsonKey("nameserver-policy")), nameserver, fallback,
               (proxyServerNameserver, jsonKey("proxy-server-nameserver")),
               (fallbackFilter, jsonKey("fallback-filter")))

  static Dns fromJsonOrDefault(const Json& j);
};

// A proxy group kept in the patch. Only name and type are required; every
// other field may be absent (written as null).
//
// The type is written under the enumeration's own names ("Selector",
// "URLTest", ...) and read in both that form and the core's ("select",
// "url-test", "fallback", "load-balance", "relay"), so a stored patch reads
// back after it has been written once.
struct ProxyGroup {
  std::string name;
  GroupType type = GroupType::Selector;
  std::optional<List<std::string>> proxies;
  std::optional<List<std::string>> use;
  std::optional<TruncatingInt> interval;
  std::optional<bool> lazy;
  std::optional<std::string> url;
  std::optional<TruncatingInt> timeout;
  std::optional<TruncatingInt> maxFailedTimes;
  std::optional<std::string> filter;
  std::optional<std::string> excludeFilter;  // under "expected-filter" both ways
  std::optional<std::string> excludeType;
  OpenJson expectedStatus;  // taken unchanged, whatever its kind
  std::optional<bool> hidden;
  std::optional<std::string> icon;
  QIRVO_RECORD(ProxyGroup, (name, jsonRequired), (type, jsonRequired), proxies, use, interval, lazy, url, timeout,
               (maxFailedTimes, jsonKey("max-failed-times")), filter, (excludeFilter, jsonKey("expected-filter")),
               (excludeType, jsonKey("exclude-type")), (expectedStatus, jsonKey("expected-status")), hidden, icon)

  Json qirvoToJson() const { return records::recordFieldsToJson(*this); }
  static ProxyGroup qirvoFromJson(const Json& j);
};

// "url-test" -> URLTest, "select" -> Selector, ...: exact and case-sensitive.
std::optional<GroupType> parseProxyGroupType(std::string_view text);

struct ClashConfig {
  TruncatingInt mixedPort = 7890;
  TruncatingInt socksPort = 0;  // a port of 0: that listener is off
  TruncatingInt port = 0;
  TruncatingInt redirPort = 0;
  TruncatingInt tproxyPort = 0;
  Mode mode = Mode::rule;
  bool allowLan = false;
  bool ipv6 = false;
  FindProcessMode findProcessMode = FindProcessMode::always;
  TruncatingInt keepAliveInterval = 30;  // seconds
  bool unifiedDelay = true;
  bool tcpConcurrent = true;
  Tun tun;
  Dns dns;
  List<ProxyGroup> proxyGroups;
  List<std::string> rules;
  List<Listener> listeners;
  // A host name to one address or several separated by commas, semicolons or
  // blanks; the user orders them, so a move is a change.
  Map<std::string, std::string, MapOrder::kept> hosts;
  QIRVO_RECORD(ClashConfig, (mixedPort, jsonKey("mixed-port")), (socksPort, jsonKey("socks-port")), port,
               (redirPort, jsonKey("redir-port")), (tproxyPort, jsonKey("tproxy-port")), mode,
               (allowLan, jsonKey("allow-lan")), ipv6,
               (findProcessMode, jsonKey("find-process-mode"), jsonFallback(FindProcessMode::always)),
               (keepAliveInterval, jsonKey("keep-alive-interval")), (unifiedDelay, jsonKey("unified-delay")),
               (tcpConcurrent, jsonKey("tcp-concurrent")), (tun, jsonDefaultOnError), (dns, jsonDefaultOnError),
               (proxyGroups, jsonKey("proxy-groups")), rules, listeners, hosts)

  // A "tun" or "dns" object that cannot be read gives the default block (a
  // member of another kind than an object still fails); rule entries that
  // are not texts are taken by their text form (5 becomes "5").
  Json qirvoToJson() const { return records::recordFieldsToJson(*this); }
  static ClashConfig qirvoFromJson(const Json& j);

  // A copy of the first listener named "vuvadar-in", or none.
  std::optional<Listener> vuvadarInListener() const;
  // That listener's port: a number (truncated) or a decimal text; 0 when there
  // is no such listener, no port, or a port that is neither.
  std::int64_t vuvadarInPort() const;
  // Every listener named "vuvadar-in" replaced by the entry, or the entry
  // appended when there was none.
  ClashConfig withVuvadarInListener(const Listener& entry) const;

  ClashConfig withMixedPort(std::int64_t p) const { return with(&ClashConfig::mixedPort, TruncatingInt(p)); }
  ClashConfig withSocksPort(std::int64_t p) const { return with(&ClashConfig::socksPort, TruncatingInt(p)); }
  ClashConfig withPort(std::int64_t p) const { return with(&ClashConfig::port, TruncatingInt(p)); }
  ClashConfig withRedirPort(std::int64_t p) const { return with(&ClashConfig::redirPort, TruncatingInt(p)); }
  ClashConfig withTproxyPort(std::int64_t p) const { return with(&ClashConfig::tproxyPort, TruncatingInt(p)); }
};

}  // namespace qirvo::config
