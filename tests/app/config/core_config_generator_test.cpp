#include "app/config/core_config_generator.h"

#include <QCryptographicHash>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/shell/logging/memory_log_output.h"
#include "tests/app/config/generator_test_support.h"
#include "tests/support/large_profile.h"

namespace qirvo::config {
namespace {

using test::GeneratorRig;

ClashConfig withHosts(std::initializer_list<std::pair<std::string, std::string>> hosts) {
  return ClashConfig{}.with(&ClashConfig::hosts, Map<std::string, std::string>(hosts));
}

std::string keysOf(const ConfigValue& object) {
  std::string out;
  for (const auto& [k, v] : members(object)) out += (out.empty() ? "" : ",") + k;
  return out;
}

class HeldTcpPort {
 public:
  // Holds a listening TCP port of the system's choice (family as given).
  explicit HeldTcpPort(int family = AF_INET) {
    tcp_ = ::socket(family, SOCK_STREAM, 0);
    sockaddr_storage s{};
    socklen_t len = 0;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&s);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_any;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&s);
      a->sin_family = AF_INET;
      len = sizeof *a;
    }
    ::bind(tcp_, reinterpret_cast<sockaddr*>(&s), len);
    ::listen(tcp_, 4);
    ::getsockname(tcp_, reinterpret_cast<sockaddr*>(&s), &len);
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&s)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&s)->sin_port);
  }
  ~HeldTcpPort() { ::close(tcp_); }
  int port() const { return port_; }

 private:
  int tcp_ = -1;
  int port_ = 0;
};

// A fallback range of three ports free at the start of the test.
PortRegistrySettings ownRange() {
  for (int p = 30000; p < 40000; p += 11) {
    bool free = true;
    for (int i = 0; i < 3 && free; ++i) free = probePortFree(p + i, std::nullopt, PortProbeProtocol::tcpAndUdp);
    if (free) return {p, p + 2};
  }
  throw std::runtime_error("no free range");
}

TEST(CoreConfigGenerator, BareProfileGetsEveryBlockAndTheInputStaysUnchanged) {
  GeneratorRig rig;
  const ConfigValue input = parseYamlDocument("proxies: []\n");
  const ConfigValue before = input;
  const GeneratedConfig out = rig.run(input);
  EXPECT_EQ(input, before);
  const ConfigValue& m = out.config;
  EXPECT_EQ(keysOf(m),
            "proxies,external-controller,external-ui,interface-name,external-ui-url,ipv6,log-level,keep-alive-interval,"
            "mixed-port,port,socks-port,redir-port,tproxy-port,find-process-mode,allow-lan,mode,tun,hosts,geodata-"
            "loader,geodata-mode,geo-auto-update,geox-url,dns,listeners,proxy-groups,rules,profile");
  EXPECT_EQ(m["tun"].dump(),
            R"({"enable":false,"device":"utun98","dns-hijack":["any:53"],"mtu":9000,"stack":"mixed",)"
            R"("route-address":[],"auto-route":true})");
  EXPECT_EQ(m["hosts"].dump(), "{}");
  EXPECT_EQ(m["dns"].dump(), "{}");
  EXPECT_EQ(m["profile"].dump(), R"({"store-selected":false})");
  EXPECT_EQ(m["listeners"].dump(), R"([{"name":"vuvadar-in","type":"http","port":7891}])");
  EXPECT_EQ(m["proxy-groups"].dump(),
            R"([{"name":"vuvadar-strategy","type":"fallback","proxies":["DIRECT"],"url":"http://cp.cloudflare.com/",)"
            R"("hidden":true}])");
  EXPECT_EQ(m["rules"].dump(), R"(["IN-NAME,vuvadar-in,vuvadar-strategy"])");
  EXPECT_EQ(m["geox-url"].dump(), R"({"mmdb":"","asn":"","geoip":"","geosite":""})");
  EXPECT_EQ(m["log-level"], "error");
  EXPECT_FALSE(out.dnsListen);
  EXPECT_FALSE(out.switchedDnsListen);
}

TEST(CoreConfigGenerator, ProfileKeysKeepTheirPlaceAndOwnInjectionsStay) {
  GeneratorRig rig;
  const auto out = rig.runYaml(
      "mode: global\nexternal-controller: 127.0.0.1:9090\nexternal-ui: ui\n"
      "proxy-groups:\n  - {name: vuvadar-strategy, type: select, proxies: [A]}\n"
      "rules:\n  - DOMAIN,a.example,DIRECT\n  - IN-NAME,vuvadar-in,OTHER\n"
      "tun: {enable: true, device: x, extra: 1}\n"
      "geox-url: {geoip: g, mmdb: m, other: o}\n");
  const ConfigValue& m = out.config;
  EXPECT_EQ(keysOf(m).substr(0, 36), "mode,external-controller,external-ui");
  EXPECT_EQ(m["mode"], "rule");  // the patch's
  EXPECT_EQ(m["external-controller"], "");
  EXPECT_EQ(m["external-ui"], "");
  EXPECT_EQ(m["proxy-groups"].dump(), R"([{"name":"vuvadar-strategy","type":"select","proxies":["A"]}])");
  EXPECT_EQ(m["rules"].dump(), R"(["DOMAIN,a.example,DIRECT","IN-NAME,vuvadar-in,OTHER"])");
  EXPECT_EQ(keysOf(m["tun"]), "enable,device,extra,dns-hijack,mtu,stack,route-address,auto-route");
  EXPECT_EQ(m["tun"]["device"], "utun98");
  EXPECT_EQ(m["geox-url"].dump(), R"({"mmdb":"m","asn":"","geoip":"g","geosite":""})");
}

TEST(CoreConfigGenerator, ListenersOfWrongKindsAndThePatchEntry) {
  GeneratorRig rig;
  // Not a list: replaced by a list of the injected entry alone.
  EXPECT_EQ(rig.runYaml("listeners: 5\nproxy-groups: x\nrules: {a: 1}\n").config["listeners"].dump(),
            R"([{"name":"vuvadar-in","type":"http","port":7891}])");
  // The patch's own entry is taken as it stands; the profile's other listeners are not kept.
  Listener own{{"name", OpenJson("vuvadar-in")}, {"type", OpenJson("mixed")}, {"port", OpenJson(17000)}};
  const auto patch = ClashConfig{}.withVuvadarInListener(own);
  EXPECT_EQ(rig.runYaml("listeners: [{name: p, port: 9}, {port: 10}, 7]\n", patch).config["listeners"].dump(),
            R"([{"name":"vuvadar-in","type":"mixed","port":17000}])");
  EXPECT_FALSE(rig.generator.registry().portOf("listener:p"));
  EXPECT_FALSE(rig.generator.registry().portOf("listener[1]"));
  EXPECT_EQ(rig.generator.registry().portOf("listener:vuvadar-in"), 17000);
  // A profile listener of the app's name is replaced too: on every interface,
  // or on a port the app's requests do not follow, it would be the profile's own inbound.
  EXPECT_EQ(rig.runYaml("listeners: [{name: a, port: 5}, {name: vuvadar-in, port: 1, listen: 0.0.0.0}, "
                        "{name: vuvadar-in, port: 2}]\n")
                .config["listeners"]
                .dump(),
            R"([{"name":"vuvadar-in","type":"http","port":7891}])");
  EXPECT_FALSE(rig.generator.registry().portOf("listener:a"));
  EXPECT_EQ(rig.generator.registry().portOf("listener:vuvadar-in"), 7891);
}

// Keys that would give a profile a control API, a listener or a login on the
// user's machine; the ports, "allow-lan" and the app's listener keep the patch's values.
TEST(CoreConfigGenerator, ControlInboundAndAuthenticationKeysOfTheProfileAreDropped) {
  GeneratorRig rig;
  const auto out = rig.runYaml(
      "secret: s\nexternal-controller-tls: 0.0.0.0:9443\nexternal-controller-unix: /tmp/c.sock\n"
      "external-controller-pipe: p\nexternal-controller-cors: {allow-origins: ['*']}\nexternal-doh-server: /dns-query\n"
      "external-ui-name: xd\nauthentication: ['u:p']\nskip-auth-prefixes: [0.0.0.0/0]\nbind-address: '*'\n"
      "lan-allowed-ips: [0.0.0.0/0]\nlan-disallowed-ips: []\ninbound-tfo: true\ninbound-mptcp: true\n"
      "tunnels: [tcp/udp,0.0.0.0:6553,192.0.2.53:53,DIRECT]\nss-config: ss://x\nvmess-config: vmess://x\n"
      "tuic-server: {enable: true}\nallow-lan: true\nmixed-port: 1\nsocks-port: 2\nport: 3\nredir-port: 4\n"
      "tproxy-port: 5\nexternal-controller: 0.0.0.0:9090\nexternal-ui: ui\nexternal-ui-url: u\ninterface-name: en0\n"
      "routing-mark: 6\n");
  const ConfigValue& m = out.config;
  EXPECT_EQ(keysOf(m),
            "allow-lan,mixed-port,socks-port,port,redir-port,tproxy-port,external-controller,external-ui,external-ui-"
            "url,interface-name,routing-mark,ipv6,log-level,keep-alive-interval,find-process-mode,mode,tun,hosts,"
            "geodata-loader,geodata-mode,geo-auto-update,geox-url,dns,listeners,proxy-groups,rules,profile");
  for (const char* k : {"external-controller", "external-ui", "external-ui-url", "interface-name"}) EXPECT_EQ(m[k], "") << k;
  EXPECT_EQ(m["allow-lan"], false);
  EXPECT_EQ(m["mixed-port"], 7890);
  for (const char* k : {"socks-port", "port", "redir-port", "tproxy-port"}) EXPECT_EQ(m[k], 0) << k;
  EXPECT_EQ(m["listeners"].dump(), R"([{"name":"vuvadar-in","type":"http","port":7891}])");
  EXPECT_EQ(m["routing-mark"], 6);  // not a control key: the profile's
}

struct HostsRow {
  const char* value;
  const char* json;
};

TEST(CoreConfigGenerator, PatchHostsSplitIntoListsOnlyWhenSeveral) {
  const HostsRow rows[] = {
      {"192.0.2.1, 192.0.2.2;192.0.2.3", R"(["192.0.2.1","192.0.2.2","192.0.2.3"])"},
      {"192.0.2.1", R"("192.0.2.1")"},
      {",192.0.2.1", R"(",192.0.2.1")"},
      {"", R"("")"},
  };
  for (const auto& row : rows) {
    GeneratorRig rig;
    const auto out = rig.runYaml("hosts: {keep.example: 192.0.2.9, h.example: old}\n", withHosts({{"h.example", row.value}}));
    EXPECT_EQ(out.config["hosts"].dump(), std::string(R"({"keep.example":"192.0.2.9","h.example":)") + row.json + "}")
        << row.value;
  }
}

TEST(CoreConfigGenerator, HostsMemberWithLineBreaksQuotesAndCommentsStaysOneValue) {
  GeneratorRig rig;
  const std::string host = "evil.example\n\"rules\":#x";
  const std::string value = "192.0.2.1\n'mode':\"global\"#";
  const std::string profile = "hosts: {a.example: 192.0.2.5}\nrules: [MATCH,PROXY]\n";
  const auto plain = rig.runYaml(profile);
  const auto out = rig.runYaml(profile, withHosts({{host, value}}));
  ConfigValue expected = plain.config;
  expected["hosts"][host] = value;
  EXPECT_EQ(out.config, expected);
  // The encoded text reads back to the same map: nothing leaked out of its value.
  EXPECT_EQ(ConfigValue::parse(encodeConfig(out.config)), expected);
}

TEST(CoreConfigGenerator, SnifferPortsBecomeTexts) {
  GeneratorRig rig;
  const auto out = rig.runYaml("sniffer:\n  sniff:\n    HTTP: {ports: [80, 8080-8880]}\n    TLS: {ports: 443}\n");
  EXPECT_EQ(out.config["sniffer"].dump(), R"({"sniff":{"HTTP":{"ports":["80","8080-8880"]},"TLS":{"ports":443}}})");
}

TEST(CoreConfigGenerator, NullEntriesAreDroppedWithTheirPathsLogged) {
  GeneratorRig rig;
  shell::viewerLogBuffer().clear();
  const auto out = rig.runYaml(
      "hosts: {a: ~, b: 192.0.2.1}\n"
      "dns: {nameserver-policy: {x: null, y: 192.0.2.53}, proxy-server-nameserver-policy: {z: }}\n");
  EXPECT_EQ(out.config["hosts"].dump(), R"({"b":"192.0.2.1"})");
  EXPECT_EQ(out.config["dns"].dump(), R"({"nameserver-policy":{"y":"192.0.2.53"},"proxy-server-nameserver-policy":{}})");
  EXPECT_TRUE(shell::viewerLogBuffer().lines().join("\n").contains(
      "hosts[a], dns.nameserver-policy[x], dns.proxy-server-nameserver-policy[z]"));
}

TEST(CoreConfigGenerator, HttpProvidersGetTheirCachePath) {
  GeneratorRig rig;
  const auto out = rig.runYaml(
      "proxy-providers: {p: {type: http, url: 'http://192.0.2.1/sub', path: ./mine.yaml}, n: {type: http, url: null}}\n"
      "rule-providers: {r: {type: http, url: 'http://192.0.2.1/r'}, f: {type: file, path: ./f.yaml}}\n");
  const auto md5 = [](const char* s) {
    return QCryptographicHash::hash(s, QCryptographicHash::Md5).toHex().toStdString();
  };
  const std::string base = rig.home.str() + "/profiles/providers/qirvo_subscription/";
  EXPECT_EQ(out.config["proxy-providers"]["p"]["path"], base + "proxies/" + md5("http://192.0.2.1/sub"));
  EXPECT_FALSE(out.config["proxy-providers"]["n"].contains("path"));
  EXPECT_EQ(out.config["rule-providers"]["r"]["path"], base + "rules/" + md5("http://192.0.2.1/r"));
  EXPECT_EQ(out.config["rule-providers"]["f"]["path"], "./f.yaml");
  EXPECT_EQ(md5("http://192.0.2.1/r").size(), 32u);
}

TEST(CoreConfigGenerator, FallbackFilterGeositeEmptied) {
  GeneratorRig rig;
  const auto out = rig.runYaml("dns: {fallback-filter: {geoip: true, geosite: [gfw]}}\n");
  EXPECT_EQ(out.config["dns"].dump(), R"({"fallback-filter":{"geoip":true,"geosite":[]}})");
  EXPECT_EQ(rig.runYaml("dns: {fallback-filter: text}\n").config["dns"].dump(), R"({"fallback-filter":"text"})");
}

TEST(CoreConfigGenerator, TwoGenerationsGiveTheSameText) {
  GeneratorRig rig;
  const auto withPort = [](std::optional<OpenJson> port) {
    return ClashConfig{}.withVuvadarInListener(port ? Listener{{"name", OpenJson("vuvadar-in")}, {"port", *port}}
                                                    : Listener{{"name", OpenJson("vuvadar-in")}});
  };
  const std::string profile = "dns: {listen: '127.0.0.1:0'}\n";
  const auto first = encodeConfig(rig.runYaml(profile, withPort(OpenJson("9")), DnsListenPortFallbackMode::probe).config);
  const auto second = encodeConfig(rig.runYaml(profile, withPort(OpenJson("9")), DnsListenPortFallbackMode::probe).config);
  EXPECT_EQ(first, second);
  EXPECT_EQ(rig.generator.registry().portOf("listener:vuvadar-in"), 9);
  // The listener keys of the last generation are recorded, and only those.
  rig.runYaml("{}\n", withPort(OpenJson(8.7)));
  EXPECT_EQ(rig.generator.registry().portOf("listener:vuvadar-in"), 8);
  rig.runYaml("{}\n", withPort(std::nullopt));
  EXPECT_FALSE(rig.generator.registry().portOf("listener:vuvadar-in"));
}

TEST(CoreConfigGenerator, BothRouteModesGiveTheSameTunBlock) {
  GeneratorRig rig;
  rig.config = rig.config.with(&state::Config::networkProps,
                               rig.config.networkProps.with(&state::NetworkProps::routeMode, RouteMode::bypassPrivate));
  const auto a = rig.runYaml("{}");
  rig.config = rig.config.with(&state::Config::networkProps,
                               rig.config.networkProps.with(&state::NetworkProps::routeMode, RouteMode::config));
  EXPECT_EQ(a.config["tun"], rig.runYaml("{}").config["tun"]);
}

TEST(CoreConfigGenerator, TakenDnsPortMovesIntoTheRangeWithProbe) {
  HeldTcpPort held;
  const auto range = ownRange();
  GeneratorRig rig(nullptr, range);
  shell::viewerLogBuffer().clear();
  const std::string listen = "0.0.0.0:" + std::to_string(held.port());
  const auto out = rig.runYaml("dns: {listen: '" + listen + "'}\n", ClashConfig{}, DnsListenPortFallbackMode::probe);
  const std::string moved = "0.0.0.0:" + std::to_string(range.fallbackFirst);
  EXPECT_EQ(out.config["dns"]["listen"], moved);
  EXPECT_EQ(out.switchedDnsListen, moved);
  EXPECT_EQ(out.dnsListen, moved);
  EXPECT_TRUE(shell::viewerLogBuffer().lines().join("\n").contains(
      QString::fromStdString("dns.listen " + std::to_string(held.port()) + " is unavailable, switched to " +
                             std::to_string(range.fallbackFirst) + " automatically.")));
}

TEST(CoreConfigGenerator, DnsListenThatCannotMoveKeepsItsAddressAndWarns) {
  HeldTcpPort held;
  HeldTcpPort rangeHeld;  // the whole fallback range: one port, taken
  GeneratorRig rig(nullptr, {rangeHeld.port(), rangeHeld.port()});
  shell::viewerLogBuffer().clear();
  const std::string listen = "127.0.0.1:" + std::to_string(held.port());
  const auto out = rig.runYaml("dns: {listen: '" + listen + "'}\n", ClashConfig{}, DnsListenPortFallbackMode::probe);
  EXPECT_EQ(out.config["dns"]["listen"], listen);
  EXPECT_EQ(out.dnsListen, listen);
  EXPECT_FALSE(out.switchedDnsListen);
  EXPECT_FALSE(rig.generator.registry().portOf("dns.listen"));
  EXPECT_TRUE(shell::viewerLogBuffer().lines().join("\n").contains(QString::fromStdString(
      "dns.listen " + std::to_string(held.port()) + " is unavailable, but no free port was found in the scan range.")));
}

TEST(CoreConfigGenerator, TrustPreferredKeepsAPortASocketHoldsButNotOneAnotherKeyHolds) {
  HeldTcpPort held;
  const auto range = ownRange();
  GeneratorRig rig(nullptr, range);
  const std::string listen = "0.0.0.0:" + std::to_string(held.port());
  const auto kept = rig.runYaml("dns: {listen: '" + listen + "'}\n", ClashConfig{},
                                DnsListenPortFallbackMode::trustPreferred);
  EXPECT_EQ(kept.config["dns"]["listen"], listen);
  EXPECT_FALSE(kept.switchedDnsListen);
  EXPECT_EQ(kept.dnsListen, listen);
  // The mixed port of the same generation on that port: now it is probed, and moves.
  const auto moved = rig.runYaml("dns: {listen: '" + listen + "'}\n", ClashConfig{}.withMixedPort(held.port()),
                                 DnsListenPortFallbackMode::trustPreferred);
  EXPECT_EQ(moved.switchedDnsListen, "0.0.0.0:" + std::to_string(range.fallbackFirst));
}

TEST(CoreConfigGenerator, Ipv6DnsListenMovesWithBrackets) {
  if (::socket(AF_INET6, SOCK_STREAM, 0) < 0) GTEST_SKIP() << "no IPv6";
  HeldTcpPort held(AF_INET6);
  const auto range = ownRange();
  GeneratorRig rig(nullptr, range);
  const auto out = rig.runYaml("dns: {listen: '[::]:" + std::to_string(held.port()) + "'}\n", ClashConfig{},
                               DnsListenPortFallbackMode::probe);
  EXPECT_EQ(out.switchedDnsListen, "[::]:" + std::to_string(range.fallbackFirst));
}

TEST(CoreConfigGenerator, DnsListenWithoutAUsablePortIsNotClaimed) {
  GeneratorRig rig;
  for (const char* listen : {"0.0.0.0", "0.0.0.0:0", "not a url:x"}) {
    const auto out = rig.runYaml(std::string("dns: {listen: '") + listen + "'}\n", ClashConfig{},
                                 DnsListenPortFallbackMode::probe);
    EXPECT_EQ(out.dnsListen, listen);
    EXPECT_FALSE(out.switchedDnsListen);
    EXPECT_FALSE(rig.generator.registry().portOf("dns.listen"));
  }
}

struct ThrowRow {
  const char* profile;
  bool patchHosts;
};

TEST(CoreConfigGenerator, ProfilesOfTheWrongShapeThrowAndTheNextGenerationRuns) {
  const ThrowRow rows[] = {
      {"tun: 5\n", false},
      {"dns: []\n", false},
      {"profile: x\n", false},
      {"hosts: []\n", true},
      {"sniffer: 1\n", false},
      {"sniffer: {sniff: []}\n", false},
      {"sniffer: {sniff: {HTTP: 80}}\n", false},
      {"proxy-providers: []\n", false},
      {"rule-providers: []\n", false},
      {"rule-providers: {r: 1}\n", false},
      {"proxy-providers: {p: {type: http, url: 5}}\n", false},
  };
  GeneratorRig rig;
  for (const auto& row : rows) {
    const ClashConfig patch = row.patchHosts ? withHosts({{"h", "192.0.2.1"}}) : ClashConfig{};
    EXPECT_THROW(rig.runYaml(row.profile, patch), ConfigGenerationError) << row.profile;
    EXPECT_FALSE(rig.generator.registry().lock.isLocked());
    EXPECT_NO_THROW(rig.runYaml("{}"));
  }
  // Without patch hosts a list of hosts is left as it is.
  EXPECT_EQ(rig.runYaml("hosts: []\n").config["hosts"].dump(), "[]");
}

TEST(CoreConfigGenerator, LargeProfileParsesAndGeneratesWithExactCounts) {
  const std::string text = qirvo::test::largeProfileYaml();
  YamlParseStats stats;
  const ConfigValue map = yamlToPlainMap(parseYamlDocument(text, {}, &stats));
  EXPECT_EQ(map["proxies"].size(), 5000u);
  EXPECT_EQ(map["proxy-groups"].size(), 2u);
  EXPECT_EQ(map["proxy-groups"][0]["proxies"].size(), 5000u);
  EXPECT_EQ(map["rules"].size(), 50000u);
  // Each proxy merges the two shared defaults: 5,000 aliases of 3 nodes.
  EXPECT_EQ(stats.aliasNodes, 15000u);
  EXPECT_EQ(map["proxies"][4999].dump(),
            R"({"name":"node-4999","type":"ss","server":"192.0.2.250","port":14999,"cipher":"aes-128-gcm",)"
            R"("password":"pw-4999","udp":true,"skip-cert-verify":false})");
  GeneratorRig rig;
  const auto out = rig.run(map);
  EXPECT_EQ(out.config["rules"].size(), 50001u);
  EXPECT_EQ(out.config["rules"][0], "IN-NAME,vuvadar-in,vuvadar-strategy");
  EXPECT_EQ(out.config["rules"][50000], "MATCH,PROXY");
  EXPECT_EQ(out.config["proxy-groups"].size(), 3u);
  EXPECT_EQ(ConfigValue::parse(encodeConfig(out.config)), out.config);
}

}  // namespace
}  // namespace qirvo::config
