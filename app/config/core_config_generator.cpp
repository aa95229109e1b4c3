#include "app/config/core_config_generator.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QUrl>

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>

#include "app/shell/logging/app_logger.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/enums/enum_kit.h"
#include "app/state/models/builtin_defaults.h"

namespace qirvo::config {

namespace {

const QString kConfigTag = QStringLiteral("CONFIG");
const QString kGenTag = QStringLiteral("CONFIG_GEN");
const QString kPortTag = QStringLiteral("PORT");

constexpr const char* kStrategyGroup = "vuvadar-strategy";
constexpr const char* kInjectedRule = "IN-NAME,vuvadar-in,vuvadar-strategy";
constexpr std::string_view kInjectedRulePrefix = "IN-NAME,vuvadar-in,";

using Object = ConfigValue::object_t;

QString q(const std::string& s) { return QString::fromStdString(s); }

[[noreturn]] void fail(const std::string& what) { throw ConfigGenerationError(what); }

bool absentOrNull(const ConfigValue* v) { return !v || v->is_null(); }

// The member as an object: created empty when absent or null; a value of
// another kind fails the generation.
ConfigValue& objectMember(ConfigValue& map, const char* key) {
  ConfigValue& v = map[key];
  if (v.is_null()) v = ConfigValue::object();
  if (!v.is_object()) fail(std::string("\"") + key + "\" is not a map");
  return v;
}

// The text form of a value: texts as they are, anything else as JSON.
std::string textForm(const ConfigValue& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.dump(-1, ' ', false, ConfigValue::error_handler_t::replace);
}

// Keeps the members whose value is not null, in order, without a lookup per member.
void dropNullMembers(ConfigValue* block) {
  if (!block || !block->is_object()) return;
  ConfigValue kept = ConfigValue::object();
  auto& out = kept.get_ref<Object&>();
  for (auto& [k, v] : static_cast<Object::Container&>(block->get_ref<Object&>()))
    if (!v.is_null()) out.Object::Container::emplace_back(k, std::move(v));
  *block = std::move(kept);
}

std::vector<std::string> splitHostsValue(const std::string& value) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : value) {
    if (c == ',' || c == ' ' || c == ';') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// An integer, a number truncated, or a decimal text; none below 1.
std::optional<std::int64_t> parseListenerPort(const ConfigValue* v) {
  if (!v) return std::nullopt;
  std::optional<std::int64_t> port;
  if (v->is_number_integer()) {
    port = v->get<std::int64_t>();
  } else if (v->is_number_float()) {
    const double d = v->get<double>();
    if (d >= 1 && d < 9.2e18) port = static_cast<std::int64_t>(d);
  } else if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    std::int64_t n = 0;
    const char* begin = s.data() + (!s.empty() && s[0] == '+' ? 1 : 0);
    auto [end, ec] = std::from_chars(begin, s.data() + s.size(), n);
    if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) port = n;
  }
  if (port && *port < 1) return std::nullopt;
  return port;
}

ConfigValue stringList(const List<std::string>& items) {
  ConfigValue out = ConfigValue::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

bool isNamed(const ConfigValue& element, std::string_view name) {
  const ConfigValue* n = findMember(element, "name");
  return n && n->is_string() && n->get_ref<const std::string&>() == name;
}

// Keys of the core's control API, its inbound listeners and their credentials
// that the generator never writes itself. A subscription that set them would
// open a controller, a listener or a login on the user's machine, so they are
// dropped; the ports, "allow-lan" and the app's own listener are written below.
constexpr std::array<std::string_view, 18> kForeignControlKeys = {
    "external-controller-tls", "external-controller-unix", "external-controller-pipe",
    "external-controller-cors", "external-doh-server", "external-ui-name", "secret",
    "authentication", "skip-auth-prefixes", "bind-address", "lan-allowed-ips", "lan-disallowed-ips",
    "inbound-tfo", "inbound-mptcp", "tunnels", "ss-config", "vmess-config", "tuic-server"};

// One pass over the top level, keeping the order of what stays.
void dropForeignControlKeys(ConfigValue& map) {
  ConfigValue kept = ConfigValue::object();
  auto& out = kept.get_ref<Object&>();
  for (auto& [k, v] : static_cast<Object::Container&>(map.get_ref<Object&>()))
    if (std::find(kForeignControlKeys.begin(), kForeignControlKeys.end(), k) == kForeignControlKeys.end())
      out.Object::Container::emplace_back(k, std::move(v));
  map = std::move(kept);
}

}  // namespace

// ---- CoreConfigTextHelper ------------------------------------------------------------

void CoreConfigTextHelper::dropFallbackFilterGeosite(ConfigValue& map) const {
  ConfigValue* dns = findMember(map, "dns");
  ConfigValue* filter = dns ? findMember(*dns, "fallback-filter") : nullptr;
  // A filter that is not a map has no map form in a JSON value: nothing to drop.
  if (!filter || !filter->is_object()) return;
  if (ConfigValue* geosite = findMember(*filter, "geosite")) *geosite = ConfigValue::array();
}

const state::Provider<CoreConfigTextHelper> coreConfigTextHelperProvider{
    "coreConfigTextHelperProvider", [](state::Ref&) { return CoreConfigTextHelper{}; }, state::Lifetime::keepAlive};

// ---- paths ---------------------------------------------------------------------------

std::string providerCachePath(const shell::AppPath& appPath, std::string_view kind, std::string_view url) {
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray(url.data(), static_cast<qsizetype>(url.size())), QCryptographicHash::Md5)
          .toHex();
  return (appPath.profilesDir() + QStringLiteral("/providers/qirvo_subscription/")).toStdString() +
         std::string(kind) + "/" + digest.toStdString();
}

// ---- DnsListenResolver ---------------------------------------------------------------

QCoro::Task<PortClaimResult> DnsListenResolver::claimForMode(int port, std::string address,
                                                             DnsListenPortFallbackMode mode) {
  PortClaimOptions options;
  options.address = address;
  options.protocol = PortProbeProtocol::tcpAndUdp;
  if (mode == DnsListenPortFallbackMode::trustPreferred) {
    options.probe = false;
    PortClaimResult r = co_await claims_.registry.claim("dns.listen", port, options);
    if (!r.message) co_return r;
    claims_.registry.release("dns.listen");
  }
  options.probe = true;
  co_return co_await claims_.registry.claim("dns.listen", port, options);
}

QCoro::Task<DnsListenResolution> DnsListenResolver::resolve(ConfigValue& map, DnsListenPortFallbackMode mode) {
  const auto listen = readDnsListen(map);
  if (!listen) {
    claims_.registry.release("dns.listen");
    co_return DnsListenResolution{};
  }
  const QUrl url(QStringLiteral("udp://") + q(*listen), QUrl::StrictMode);
  const int oldPort = url.isValid() ? url.port() : -1;
  if (oldPort < 1) {
    claims_.registry.release("dns.listen");
    co_return DnsListenResolution{listen, std::nullopt};
  }
  const QString host = url.host();
  QHostAddress literal;
  const std::string address = literal.setAddress(host) ? host.toStdString() : std::string("0.0.0.0");
  const PortClaimResult r = co_await claimForMode(oldPort, address, mode);
  const std::string because = r.message.value_or("");
  if (r.port == oldPort) co_return DnsListenResolution{listen, std::nullopt};
  if (r.port) {
    std::string moved = formatHostPort(host.toStdString(), *r.port);
    map["dns"]["listen"] = moved;
    shell::appLogger().tagInfo(kPortTag, QStringLiteral("dns.listen %1 %2, switched to %3 automatically.")
                                             .arg(oldPort)
                                             .arg(q(because))
                                             .arg(*r.port));
    co_return DnsListenResolution{moved, moved};
  }
  shell::appLogger().tagWarn(
      kPortTag,
      QStringLiteral("dns.listen %1 %2, but no free port was found in the scan range.").arg(oldPort).arg(q(because)));
  co_return DnsListenResolution{listen, std::nullopt};
}

// ---- CoreConfigGenerator -------------------------------------------------------------

CoreConfigGenerator::CoreConfigGenerator(shell::AppPath appPath, std::function<state::Config()> readConfig,
                                         CoreConfigTextHelper textHelper,
                                         std::shared_ptr<GeositeMaterializer> geosite,
                                         PortRegistrySettings portSettings)
    : appPath_(std::move(appPath)),
      readConfig_(std::move(readConfig)),
      textHelper_(textHelper),
      geosite_(std::move(geosite)),
      registry_(portSettings) {}

ConfigPortClaims& CoreConfigGenerator::claims() {
  if (!claims_) {
    claims_ = std::make_unique<ConfigPortClaims>(registry_);
    dnsListenResolver_ = std::make_unique<DnsListenResolver>(*claims_);
  }
  return *claims_;
}

QCoro::Task<ConfigValue> CoreConfigGenerator::recordGeneralPort(std::string key, std::int64_t port) {
  PortClaimOptions options;
  options.autoSwitch = false;
  const PortClaimResult r = co_await registry_.claim(std::move(key), port, options);
  co_return r.port ? ConfigValue(*r.port) : ConfigValue(port);
}

QCoro::Task<void> CoreConfigGenerator::claimListenerPort(std::size_t index, const ConfigValue& listener) {
  const auto port = parseListenerPort(findMember(listener, "port"));
  if (!port) co_return;
  const ConfigValue* name = findMember(listener, "name");
  std::string key = absentOrNull(name) ? "listener[" + std::to_string(index) + "]" : "listener:" + textForm(*name);
  claims().listenerKeys.insert(key);
  PortClaimOptions options;
  options.autoSwitch = false;
  co_await registry_.claim(std::move(key), *port, options);
}

QCoro::Task<void> CoreConfigGenerator::injectListener(const ClashConfig& patch, ConfigValue& map) {
  // The profile's listeners all go, its own "vuvadar-in" among them: any of
  // them would be an inbound port the app did not open (one of the app's name
  // could listen on every interface, or on a port the app's requests do not
  // follow). The app's entry is the patch's, or the default one.
  ConfigValue entry = ConfigValue::object();
  if (auto own = patch.vuvadarInListener()) {
    for (const auto& [k, v] : *own) entry[k] = v.json();
  } else {
    entry["name"] = kVuvadarInListenerName;
    entry["type"] = "http";
    entry["port"] = static_cast<std::int64_t>(patch.mixedPort) + 1;
  }
  const ConfigValue* port = findMember(entry, "port");
  const std::string portText = port ? textForm(*port) : std::string("null");
  ConfigValue listeners = ConfigValue::array();
  listeners.push_back(std::move(entry));
  map["listeners"] = listeners;
  shell::appLogger().tagInfo(kGenTag, QStringLiteral("Injected vuvadar-in listener on port ") + q(portText));
  co_await claimListenerPort(0, listeners[0]);
}

QCoro::Task<void> CoreConfigGenerator::materializeGeosite(ConfigValue& map) {
  if (!geosite_) co_return;
  const QString homeDir = appPath_.homeDir();
  const GeositeMaterializeResult r = co_await geosite_->materializeGeositeRules(homeDir, map);
  if (r.converted > 0 || r.added > 0)
    shell::appLogger().tagInfo(
        kGenTag, QStringLiteral("GEOSITE rules materialized: converted=%1, added=%2").arg(r.converted).arg(r.added));
  co_await geosite_->materializeGeositeDnsPolicy(homeDir, map);
}

QCoro::Task<GeneratedConfig> CoreConfigGenerator::generate(ClashConfig patch, DnsListenPortFallbackMode mode,
                                                          ConfigValue input) {
  auto guard = co_await registry_.lock.lock();
  ConfigPortClaims& portClaims = claims();

  // 1. Ports of the previous generation.
  registry_.releaseAll({"mixed-port", "port", "socks-port", "redir-port", "tproxy-port", "dns.listen"});
  registry_.releaseAll({portClaims.listenerKeys.begin(), portClaims.listenerKeys.end()});
  portClaims.listenerKeys.clear();

  // 2-3. The map to work on (the caller hands it over, so it is taken, not
  // copied: a copy of a large profile costs more than the rest of the steps);
  // the patch with the TUN block the route mode asks for.
  ConfigValue map = input.is_object() ? std::move(input) : ConfigValue::object();
  const state::Config config = readConfig_();
  patch = patch.with(&ClashConfig::tun, patch.tun.forRouteMode(config.networkProps.routeMode));

  // 4. Sniffer ports as texts.
  if (ConfigValue* sniffer = findMember(map, "sniffer"); !absentOrNull(sniffer)) {
    if (!sniffer->is_object()) fail("\"sniffer\" is not a map");
    if (ConfigValue* sniff = findMember(*sniffer, "sniff"); !absentOrNull(sniff)) {
      if (!sniff->is_object()) fail("\"sniffer.sniff\" is not a map");
      for (auto& [protocol, entry] : members(*sniff)) {
        if (!entry.is_object()) fail("a sniff entry is not a map");
        if (ConfigValue* ports = findMember(entry, "ports"); ports && ports->is_array())
          for (auto& p : *ports) p = textForm(p);
      }
    }
  }

  // 5. Null entries.
  if (const auto nulls = findConfigNullEntries(map); !nulls.empty()) {
    std::string joined;
    for (const auto& path : nulls) joined += (joined.empty() ? "" : ", ") + path;
    shell::appLogger().tagWarn(kConfigTag, QStringLiteral("剔除 null 条目（来源见上游 null 检测日志/上报）: ") +
                                               shell::SensitiveValue(q(joined)).toString());
    dropNullMembers(findMember(map, "hosts"));
    if (ConfigValue* dns = findMember(map, "dns"); dns && dns->is_object()) {
      dropNullMembers(findMember(*dns, "nameserver-policy"));
      dropNullMembers(findMember(*dns, "proxy-server-nameserver-policy"));
    }
  }

  // 6. General keys.
  dropForeignControlKeys(map);
  map["external-controller"] = "";
  map["external-ui"] = "";
  map["interface-name"] = "";
  map["external-ui-url"] = "";
  map["ipv6"] = patch.ipv6;
  map["log-level"] = std::string(enums::enumName(config.appSetting.coreLogLevel));
  map["keep-alive-interval"] = static_cast<std::int64_t>(patch.keepAliveInterval);
  map["mixed-port"] = co_await recordGeneralPort("mixed-port", patch.mixedPort);
  map["port"] = co_await recordGeneralPort("port", patch.port);
  map["socks-port"] = co_await recordGeneralPort("socks-port", patch.socksPort);
  map["redir-port"] = co_await recordGeneralPort("redir-port", patch.redirPort);
  map["tproxy-port"] = co_await recordGeneralPort("tproxy-port", patch.tproxyPort);
  map["find-process-mode"] = std::string(enums::enumName(patch.findProcessMode));
  map["allow-lan"] = patch.allowLan;
  map["mode"] = std::string(enums::enumName(patch.mode));

  // 7. TUN block; the profile's other TUN keys stay.
  {
    ConfigValue& tun = objectMember(map, "tun");
    tun["enable"] = patch.tun.enable;
    tun["device"] = "utun98";
    tun["dns-hijack"] = stringList(patch.tun.dnsHijack);
    tun["mtu"] = static_cast<std::int64_t>(patch.tun.mtu);
    tun["stack"] = std::string(enums::enumName(patch.tun.stack));
    tun["route-address"] = stringList(patch.tun.routeAddress);
    tun["auto-route"] = patch.tun.autoRoute;
  }

  // 8. Hosts: the patch's entries replace the profile's of the same host. Every
  // value stays a JSON value, so nothing in a host or address can reach the
  // text but through the encoder.
  {
    ConfigValue& hosts = map["hosts"];
    if (hosts.is_null()) hosts = ConfigValue::object();
    if (!patch.hosts.empty()) {
      if (!hosts.is_object()) fail("\"hosts\" is not a map");
      auto& members = static_cast<Object::Container&>(hosts.get_ref<Object&>());
      std::unordered_map<std::string, std::size_t> index;
      index.reserve(members.size());
      for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
      for (const auto& [host, value] : patch.hosts) {
        const auto parts = splitHostsValue(value);
        ConfigValue entry = parts.size() > 1 ? ConfigValue(parts) : ConfigValue(value);
        if (auto it = index.find(host); it != index.end()) {
          members[it->second].second = std::move(entry);
        } else {
          index.emplace(host, members.size());
          members.emplace_back(host, std::move(entry));
        }
      }
    }
  }

  // 9. Geosite rules and DNS policy.
  co_await materializeGeosite(map);

  // 10. Remote providers cached under the profiles directory.
  for (const auto& [key, kind] : {std::pair{"proxy-providers", "proxies"}, std::pair{"rule-providers", "rules"}}) {
    ConfigValue* providers = findMember(map, key);
    if (absentOrNull(providers)) continue;
    if (!providers->is_object()) fail(std::string("\"") + key + "\" is not a map");
    for (auto& [name, entry] : members(*providers)) {
      if (!entry.is_object()) fail(std::string("a provider of \"") + key + "\" is not a map");
      const ConfigValue* type = findMember(entry, "type");
      if (!type || *type != "http") continue;
      const ConfigValue* url = findMember(entry, "url");
      if (absentOrNull(url)) continue;
      if (!url->is_string()) fail(std::string("the url of a provider of \"") + key + "\" is not a text");
      entry["path"] = providerCachePath(appPath_, kind, url->get_ref<const std::string&>());
    }
  }

  // 11. Geo data settings.
  map["geodata-loader"] = "memconservative";
  map["geodata-mode"] = false;
  map["geo-auto-update"] = false;
  {
    const ConfigValue* old = findMember(map, "geox-url");
    ConfigValue urls = ConfigValue::object();
    for (const char* k : {"mmdb", "asn", "geoip", "geosite"}) {
      const ConfigValue* v = old ? findMember(*old, k) : nullptr;
      urls[k] = v ? *v : ConfigValue("");
    }
    map["geox-url"] = std::move(urls);
  }

  // 12. DNS block.
  objectMember(map, "dns");
  textHelper_.dropFallbackFilterGeosite(map);

  // 13. The app's own listener, group and first rule.
  co_await injectListener(patch, map);
  {
    ConfigValue* existing = findMember(map, "proxy-groups");
    bool present = false;
    if (existing && existing->is_array())
      for (const auto& g : *existing)
        if (g.is_object() && isNamed(g, kStrategyGroup)) present = true;
    if (present) {
      shell::appLogger().tagInfo(kGenTag,
                                 QStringLiteral("vuvadar-strategy group present (cloud/subscription), kept as-is"));
    } else {
      ConfigValue groups = existing && existing->is_array() ? std::move(*existing) : ConfigValue::array();
      ConfigValue group = ConfigValue::object();
      group["name"] = kStrategyGroup;
      group["type"] = "fallback";
      group["proxies"] = ConfigValue::array({"DIRECT"});
      group["url"] = std::string(state::defaults::kStrategyGroupTestUrl);
      group["hidden"] = true;
      groups.push_back(std::move(group));
      map["proxy-groups"] = std::move(groups);
      shell::appLogger().tagInfo(kGenTag, QStringLiteral("Injected vuvadar-strategy group (DIRECT only, hidden)"));
    }
  }
  {
    ConfigValue* existing = findMember(map, "rules");
    bool present = false;
    if (existing && existing->is_array())
      for (const auto& r : *existing)
        if (r.is_string() && r.get_ref<const std::string&>().starts_with(kInjectedRulePrefix)) present = true;
    if (!present) {
      ConfigValue rules = existing && existing->is_array() ? std::move(*existing) : ConfigValue::array();
      auto& items = rules.get_ref<ConfigValue::array_t&>();
      items.insert(items.begin(), ConfigValue(kInjectedRule));
      map["rules"] = std::move(rules);
      shell::appLogger().tagInfo(kGenTag, QStringLiteral("Injected IN-NAME,vuvadar-in,vuvadar-strategy rule"));
    }
  }

  // 14. DNS listener.
  DnsListenResolution resolution;
  if (mode == DnsListenPortFallbackMode::disabled) {
    resolution.listen = readDnsListen(map);
  } else {
    resolution = co_await dnsListenResolver_->resolve(map, mode);
  }

  // 15. Profile.
  objectMember(map, "profile")["store-selected"] = false;

  co_return GeneratedConfig{std::move(map), std::move(resolution.switchedListen), std::move(resolution.listen)};
}

}  // namespace qirvo::config
