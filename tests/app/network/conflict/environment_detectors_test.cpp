// The tool-output parsers (over literal macOS outputs), the tool table, the
// address predicates and the three environment detectors.
#include <gtest/gtest.h>

#include "app/network/conflict/environment_detectors.h"

namespace qirvo::network {
namespace {

using Strings = std::vector<QString>;

// `netstat -rn` of a Mac with Tailscale up, as printed (column padding kept).
const char* const kNetstat =
    "Routing tables\n"
    "\n"
    "Internet:\n"
    "Destination        Gateway            Flags               Netif Expire\n"
    "default            192.168.1.1        UGScg                 en0       \n"
    "default            link#22            UCSIg             utun4       \n"
    "100.100.100.100/32 link#22            UCS               utun4       \n"
    "192.168.1.23       a4:83:e7:12:34:56  UHLWIi                en0   1187\n"
    "224.0.0/4          link#6\n"
    "\n"
    "Internet6:\n"
    "Destination                             Gateway                                 Flags               Netif Expire\n"
    "default                                 fe80::%utun0                            UGcIg               utun0       \n";

TEST(ConflictParsersTest, RoutingTableKeepsFirstSecondAndLastColumns) {
  const auto routes = parseRoutingTable(QString::fromUtf8(kNetstat));
  // Flattened into tuples so that one comparison covers values and order; a route without a
  // gateway would show as "-".
  std::vector<std::tuple<QString, QString, QString>> got;
  for (const RouteEntry& r : routes) got.emplace_back(r.destination, r.gateway.value_or("-"), r.interface);
  EXPECT_EQ(got, (std::vector<std::tuple<QString, QString, QString>>{
                     {"default", "192.168.1.1", "en0"},
                     {"default", "link#22", "utun4"},
                     {"100.100.100.100/32", "link#22", "utun4"},
                     {"192.168.1.23", "a4:83:e7:12:34:56", "1187"},  // the expiry column is the last one
                     {"default", "fe80::%utun0", "utun0"},
                 }));  // headings, the two-column line and empty lines are skipped
  // A Linux-style heading and CR line ends.
  const auto linux = parseRoutingTable("Kernel IP routing table\r\nDestination Gateway Iface\r\n0.0.0.0 10.0.0.1 eth0\r\n");
  // "Kernel IP routing table" has four columns, so a column count alone would let it through as a
  // route. The next expectation also shows that the CR before the line end does not stick to the
  // interface name.
  ASSERT_EQ(linux.size(), 1u);
  EXPECT_EQ(linux[0].interface, "eth0");
  // Columns apart by tabs; a lone CR inside a line parts columns, not lines.
  const auto tabs = parseRoutingTable("10.0.0.0/8\t \tlink#6\tUCS\ten1\nx\ry z\n");
  // In the first line the run of tab, space and tab is a single gap, or the gateway would come out
  // empty. The second line splits into x, y and z, which is just enough columns for a route.
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_EQ(tabs[0].gateway, "link#6");
  EXPECT_EQ(tabs[0].interface, "en1");
  EXPECT_EQ(tabs[1].destination, "x") << "a lone CR parts columns";
  EXPECT_EQ(tabs[1].interface, "z");
  EXPECT_TRUE(parseRoutingTable("").empty());
}

TEST(ConflictParsersTest, ScutilProxyTakesTheKindsThatAreOnAndHaveAHost) {
  // `scutil --proxy` with the system proxy on the app's port and SOCKS elsewhere.
  const char* const text =
      "<dictionary> {\n"
      "  ExceptionsList : <array> {\n"
      "    0 : *.local\n"
      "    1 : 169.254/16\n"
      "  }\n"
      "  FTPPassive : 1\n"
      "  HTTPEnable : 1\n"
      "  HTTPPort : 7890\n"
      "  HTTPProxy : 127.0.0.1\n"
      "  HTTPSEnable : 0\n"
      "  HTTPSPort : 8443\n"
      "  HTTPSProxy : 10.0.0.2\n"
      "  ProxyAutoConfigEnable : 0\n"
      "  SOCKSEnable : 1\n"
      "  SOCKSPort : 1080x\n"
      "  SOCKSProxy : proxy.corp\n"
      "}\n";
  const SystemProxySnapshot s = parseScutilProxy(QString::fromUtf8(text));
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.platform, "macos");
  // The single host and port repeat the first entry that is on, here HTTP; the full list is
  // checked below.
  EXPECT_EQ(s.host, "127.0.0.1");
  EXPECT_EQ(s.port, 7890);
  // HTTPS has a host and a port but its switch is 0, so it is left out. The SOCKS port "1080x" is
  // not a number, which costs the entry its port but not its place in the list.
  EXPECT_EQ(s.entries.toVector(), (std::vector<SystemProxyEntry>{{"127.0.0.1", 7890}, {"proxy.corp", std::nullopt}}));

  // Switched on without a host; nothing on at all.
  for (const char* off : {"<dictionary> {\n  HTTPEnable : 1\n  HTTPPort : 8080\n}\n",
                          "<dictionary> {\n  ExceptionsList : <array> {\n  }\n  HTTPEnable : 0\n}\n", ""}) {
    // In the first text HTTP is switched on and has a port but no host. That counts as no proxy at
    // all, so the enabled flag depends on a usable entry and not on the switch alone. Empty output
    // gives the same result.
    const SystemProxySnapshot none = parseScutilProxy(QString::fromUtf8(off));
    EXPECT_FALSE(none.enabled) << off;
    EXPECT_EQ(none.host, std::nullopt);
    EXPECT_TRUE(none.entries.empty());
  }
}

TEST(ConflictParsersTest, KeyValueLinesTrimAndLaterKeysWin) {
  const auto map = parseKeyValueLines("  A : 1 \nno colon here\nB:  two words  \nA : 3\nC :\n");
  // Two keys remain from five lines: the line without a colon is dropped, the second A replaces
  // the first, and C has no value.
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(*map.find("A"), "3");
  EXPECT_EQ(*map.find("B"), "two words");
  EXPECT_FALSE(map.contains("C"));  // a value needs at least one character
}

TEST(ConflictParsersTest, ProcessListIsTrimmedNonEmptyLines) {
  // `ps -axo comm=` prints paths and bare names, padded.
  const auto p = parseProcessList(
      "/sbin/launchd\n/usr/libexec/logd   \n\n   \n/Applications/Clash Verge.app/Contents/MacOS/clash-verge\n(ntpd)\n");
  // Padding at the ends goes and blank lines vanish, but spaces inside a path stay, since "Clash
  // Verge.app" must survive for the tool lookup. Parentheses around a name are kept as they are.
  EXPECT_EQ(p.toVector(), (Strings{"/sbin/launchd", "/usr/libexec/logd",
                                   "/Applications/Clash Verge.app/Contents/MacOS/clash-verge", "(ntpd)"}));
}

TEST(ConflictToolNamesTest, TableOrderLastSegmentAndOwnCore) {
  // Many of these texts could fit more than one tool, so the expected names fix the precedence.
  // "verge-mihomo" is Clash Verge and not Mihomo, and a path with "anyconnect" gets the longer
  // Cisco name while "secureclient" falls back to plain Cisco. aTrust goes by the executable and
  // not the folder: in the same app folder "aTrustXTunnel-64" matches and "aTrustXTunnel-65" does
  // not. The check for the app's own files comes before the table, so "clash-helper" inside
  // Qirvo.app names no tool.
  const std::vector<std::pair<QString, std::optional<QString>>> cases = {
      {"/Applications/Clash Verge.app/Contents/MacOS/clash-verge", "Clash Verge"},
      {"/Applications/Clash Verge.app/Contents/MacOS/verge-mihomo", "Clash Verge"},
      {"/usr/local/bin/mihomo", "Mihomo"},
      {"/opt/clashx/clash", "Clash"},
      {"sing-box", "sing-box"},
      {"tailscale0", "Tailscale"},
      {"/Applications/WireGuard.app/Contents/MacOS/WireGuard", "WireGuard"},
      {"/opt/cisco/anyconnect/bin/vpnagentd", "Cisco AnyConnect"},
      {"/opt/cisco/secureclient/bin/vpnagentd", "Cisco"},
      {"/Applications/GlobalProtect.app/Contents/MacOS/PanGPS", "GlobalProtect"},
      {"/Users/a/nordic-tools/helper", "NordVPN"},  // "nord" anywhere in the path
      {"/Applications/ExpressVPN.app/x", "ExpressVPN"},
      {"ProtonVPN", "Proton VPN"},
      {"mullvad-daemon", "Mullvad"},
      {"Surfshark", "Surfshark"},
      {"/Library/Application Support/ZeroTier/One/zerotier-one", "ZeroTier"},
      {"C:\\Program Files\\Sangfor\\ATrustAgent.exe", "Sangfor aTrust"},
      {"/Applications/aTrust.app/Contents/MacOS/aTrustXTunnel-64", "Sangfor aTrust"},
      {"/Applications/aTrust.app/Contents/MacOS/aTrustXTunnel-65", std::nullopt},
      {"/Applications/Qirvo.app/Contents/MacOS/QirvoVPNCore", std::nullopt},
      {"/Users/a/clash/QirvoVPNCore", std::nullopt},  // own core even inside a tool's folder
      {"/Applications/Qirvo.app/Contents/MacOS/clash-helper", std::nullopt},
      {"/opt/bin/qirvo", std::nullopt},
      {"/opt/bin/qirvo2", std::nullopt},
      {"/sbin/launchd", std::nullopt},
      {"en0", std::nullopt},
  };
  for (const auto& [text, tool] : cases) EXPECT_EQ(conflictingToolName(text), tool) << text.toStdString();
  // Backslash paths, upper case and the .exe ending must be recognised too, or the app could
  // report itself as a conflict.
  EXPECT_TRUE(isOwnCoreProcess("C:\\Qirvo\\QIRVO.EXE"));
  // launchd matches no tool and QirvoVPNCore is the app's own, so the search goes on to openvpn;
  // tailscaled comes later in the list and is not reported.
  EXPECT_EQ(firstProcessToolName({"/sbin/launchd", "/x/QirvoVPNCore", "/usr/bin/openvpn", "/x/tailscaled"}), "OpenVPN");
  EXPECT_EQ(firstProcessToolName({"/sbin/launchd"}), std::nullopt);
}

// The routes 0/1 and 128/1 count as default routes because together they cover all of IPv4 and,
// being more specific, win over a plain default; a /2 covers just a quarter and does not count.
// Among interface names "tun" has to stand at the start, so "xtun0" fails, while "wintun" may
// stand further in, as in "my-wintun".
TEST(ConflictPredicatesTest, EachPredicateAtAndJustPastItsEdges) {
  // The predicates share one signature, so a plain function pointer lets one loop run them all.
  struct Case {
    bool (*predicate)(const QString&);
    const char* name;
    Strings yes;
    Strings no;
  };
  const std::vector<Case> cases = {
      {isDefaultRouteDestination, "default route",
       {"default", "DEFAULT", "0.0.0.0/0", "::/0", "0/1", "0.0.0.0/1", "128/1", "128.0.0.0/1"},
       {"0.0.0.0/2", "128.0.0.0/2", "defaults", "127", ""}},
      {isVpnLikeInterface, "vpn-like", {"utun4", "tun0", "tap1", "wg0", "ppp0", "my-wintun", "WireGuard1", "tailscale0"},
       {"en0", "bridge0", "xtun0", "", "awdl0"}},
      {isZeroTierInterface, "zerotier", {"zt0", "ZTabc"}, {"z", "en0zt"}},
      {isFakeIpAddress, "fake ip", {"198.18.0.1", "198.19.255.255", "FDFE:DCBA:9876::1"},
       {"198.17.255.255", "198.20.0.1", "198.180.0.1", "fdfe:dcba:9875::1"}},
      {isCarrierGradeNatAddress, "cgnat", {"100.64.0.1", "100.127.255.255", "100.100.1.1"},
       {"100.63.255.255", "100.128.0.1", "101.64.0.1", "100.64.1", "100.64.0.1.5", "100.x.0.1", ""}},
      {isLocalhostHost, "localhost", {"127.0.0.1", "LOCALHOST", "::1", "[::1]"}, {"127.0.0.2", "0.0.0.0", ""}},
  };
  for (const Case& c : cases) {
    // One loop serves every predicate, so the failure text has to name both the predicate and the
    // input.
    for (const QString& s : c.yes) EXPECT_TRUE(c.predicate(s)) << c.name << ": " << s.toStdString();
    for (const QString& s : c.no) EXPECT_FALSE(c.predicate(s)) << c.name << ": " << s.toStdString();
  }
}

// Both switches are on, so a detector that stays silent with this input does so because of the
// snapshot. The mixed port is the app's own, which the proxy detector must not report.
ConflictDetectionInput tunOn(int mixedPort = 7890) {
  return {.tunEnabled = true, .systemProxyEnabled = true, .mixedPort = mixedPort};
}

// Leaves the system proxy unset, which the proxy detector takes as nothing to report.
NetworkEnvironmentSnapshot snapshotOf(std::vector<RouteEntry> routes, std::vector<InterfaceEntry> interfaces,
                                      Strings processes = {}) {
  NetworkEnvironmentSnapshot s;
  s.routes = records::List<RouteEntry>(std::move(routes));
  s.interfaces = records::List<InterfaceEntry>(std::move(interfaces));
  s.processes = records::List<QString>(std::move(processes));
  return s;
}

InterfaceEntry iface(const QString& name, Strings addresses) {
  return {.name = name, .addresses = records::List<QString>(std::move(addresses))};
}

// Turns "no signal" into nullopt so that a case table can state it as an expected owner. More than
// one signal fails the test, but the check is not fatal and the first entity is still returned.
std::optional<QString> entityOf(const records::List<NetworkConflictSignal>& signalList) {
  if (signalList.empty()) return std::nullopt;
  EXPECT_EQ(signalList.size(), 1u);
  return signalList[0].entity;
}

// An owner is found in two ways. An interface name known to the tool table is enough by itself.
// Otherwise the interface must look like a tunnel, carry a fake address or have a fake gateway,
// and the process list must then supply the name; without such a process there is no signal, as a
// tunnel of unknown origin is not blamed on anyone.
TEST(DefaultRouteDetectorTest, OwnersOfDefaultRoutes) {
  const DefaultRouteConflictDetector d;
  struct Case {
    const char* name;
    NetworkEnvironmentSnapshot snapshot;
    std::optional<QString> owner;
  };
  // A zerotier interface accepts just ZeroTier as its owner, so a running mihomo does not claim
  // "ztabc". In the last case en0 is a default route but an ordinary interface and is passed over;
  // 128/1 on wg0 comes next and yields WireGuard, before tailscale0 is reached.
  const std::vector<Case> cases = {
      {"interface named by the tool table", snapshotOf({{"default", "100.64.0.1", "tailscale0"}}, {}), "Tailscale"},
      {"vpn-like interface with a tool process",
       snapshotOf({{"default", "192.168.1.1", "en0"}, {"0/1", "10.8.0.1", "utun3"}}, {}, {"/usr/sbin/openvpn"}),
       "OpenVPN"},
      {"vpn-like interface, no tool process", snapshotOf({{"default", "10.8.0.1", "utun3"}}, {}, {"/sbin/launchd"}),
       std::nullopt},
      {"zerotier interface and process", snapshotOf({{"default", std::nullopt, "ztabc"}}, {}, {"/x/zerotier-one"}),
       "ZeroTier"},
      {"zerotier interface with another tool", snapshotOf({{"default", std::nullopt, "ztabc"}}, {}, {"/x/mihomo"}),
       std::nullopt},
      {"fake-ip address on the route's interface (case ignored)",
       snapshotOf({{"default", "192.168.1.1", "EN5"}}, {iface("en5", {"198.18.0.1"})}, {"/x/sing-box"}), "sing-box"},
      {"fake-ip gateway", snapshotOf({{"default", "198.18.0.2", "en7"}}, {}, {"/x/mihomo"}), "Mihomo"},
      {"not a default route", snapshotOf({{"10/8", "10.0.0.1", "tailscale0"}}, {}), std::nullopt},
      {"default route without interface", snapshotOf({{"default", "1.1.1.1", ""}}, {}, {"/x/mihomo"}), std::nullopt},
      {"the first owned route wins",
       snapshotOf({{"default", "192.168.1.1", "en0"}, {"128/1", "x", "wg0"}, {"default", "y", "tailscale0"}}, {},
                  {"/x/wireguard-go"}),
       "WireGuard"},
  };
  for (const Case& c : cases) EXPECT_EQ(entityOf(d.detect(tunOn(), c.snapshot)), c.owner) << c.name;

  // Taken by value, because the list it comes from is a temporary that is gone after this
  // statement.
  const auto signal = d.detect(tunOn(), snapshotOf({{"default", "x", "tailscale0"}}, {}))[0];
  EXPECT_EQ(signal.type, NetworkConflictSignalType::defaultRoute);
  EXPECT_EQ(signal.ruleId, "default_route");
  EXPECT_EQ(signal.detail, "Tailscale may be taking over system routes.");
  // Pins how the detail is set into the longer message and that the advice in brackets follows it
  // directly.
  EXPECT_TRUE(signal.message.contains("Details: Tailscale may be taking over system routes. (If you"));
  // The gateway "x" is not part of the metadata.
  EXPECT_EQ(records::toText(signal.metadata), "{destination: default, interface: tailscale0}");
}

TEST(EnvironmentDetectorsTest, TunOffSilencesRouteAndInterfaceDetectors) {
  // Holds a cause for both detectors: a default route on tailscale0, a cgnat address on utun5 and
  // an aTrust process. Silence below can therefore come only from the switch.
  const auto busy = snapshotOf({{"default", "x", "tailscale0"}}, {iface("utun5", {"100.100.1.1"})},
                               {"/x/ATrustAgent", "/x/tailscaled"});
  // Differs from tunOn() in the tunnel switch alone.
  const ConflictDetectionInput off{.tunEnabled = false, .systemProxyEnabled = true, .mixedPort = 7890};
  EXPECT_TRUE(DefaultRouteConflictDetector().detect(off, busy).empty());
  EXPECT_TRUE(VirtualInterfaceConflictDetector().detect(off, busy).empty());
  // The counter-check: the same snapshot does give a signal once the tunnel is on.
  EXPECT_FALSE(VirtualInterfaceConflictDetector().detect(tunOn(), busy).empty());
}

// Works without routes. A cgnat address on a tunnel-like interface is enough to name Tailscale,
// even with no process seen, whereas a fake address says only that some tool is at work and needs
// a process to name it. aTrust is reported from its process alone.
TEST(VirtualInterfaceDetectorTest, OwnersOfInterfaces) {
  const VirtualInterfaceConflictDetector d;
  struct Case {
    const char* name;
    NetworkEnvironmentSnapshot snapshot;
    std::optional<QString> owner;
  };
  const std::vector<Case> cases = {
      {"named by the table", snapshotOf({}, {iface("en0", {"192.168.1.2"}), iface("tailscale0", {})}), "Tailscale"},
      {"cgnat on a vpn-like interface, no process", snapshotOf({}, {iface("utun5", {"fe80::1", "100.100.1.1"})}),
       "Tailscale"},
      {"just past the cgnat range", snapshotOf({}, {iface("utun5", {"100.128.0.1"})}), std::nullopt},
      {"cgnat on a plain interface", snapshotOf({}, {iface("en0", {"100.100.1.1"})}), std::nullopt},
      {"fake ip with a tool process", snapshotOf({}, {iface("utun5", {"198.18.0.1"})}, {"/a/launchd", "/x/mihomo"}),
       "Mihomo"},
      {"fake ip, no tool process", snapshotOf({}, {iface("utun5", {"198.18.0.1"})}, {"/a/launchd"}), std::nullopt},
      {"zerotier", snapshotOf({}, {iface("zt12", {"10.147.0.1"})}, {"/x/zerotier-one"}), "ZeroTier"},
      {"aTrust by its process only", snapshotOf({}, {iface("en0", {})}, {"/a/launchd", "/x/aTrustXTunnel"}),
       "Sangfor aTrust"},
      {"nothing", snapshotOf({}, {iface("en0", {"192.168.1.2"})}, {"/a/launchd"}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(entityOf(d.detect(tunOn(), c.snapshot)), c.owner) << c.name;

  // The count covers all addresses of the interface, not just the one that matched, hence 2.
  EXPECT_EQ(records::toText(d.detect(tunOn(), snapshotOf({}, {iface("utun5", {"100.100.1.1", "fd7a::1"})}))[0].metadata),
            "{interface: utun5, addressCount: 2}");
  // There is no interface to name here, so the metadata says where the evidence came from instead.
  const auto byProcess = d.detect(tunOn(), snapshotOf({}, {}, {"/x/ATrustAgent"}))[0];
  EXPECT_EQ(records::toText(byProcess.metadata), "{evidence: process}");
  EXPECT_EQ(byProcess.detail, "Sangfor aTrust has an active network interface.");
}

TEST(SystemProxyDetectorTest, ForeignEntriesOnly) {
  const SystemProxyConflictDetector d;
  // The enabled flag follows from the entries, so a test for a disabled proxy with entries has to
  // clear it afterwards.
  auto withProxy = [](std::vector<SystemProxyEntry> entries) {
    NetworkEnvironmentSnapshot s;
    SystemProxySnapshot p;
    p.enabled = !entries.empty();
    p.entries = records::List<SystemProxyEntry>(std::move(entries));
    s.systemProxy = p;
    return s;
  };
  const ConflictDetectionInput on = tunOn(7890);
  // Three spellings of the local host, each on the app's own port 7890, are the app's own proxy
  // and not a conflict.
  EXPECT_TRUE(d.detect(on, withProxy({{"127.0.0.1", 7890}, {"localhost", 7890}, {"[::1]", 7890}})).empty());
  // Both host and port must match to be the app's own. 7890 is dropped, 7891 is foreign, and a
  // local entry without a port is foreign too and is printed without a colon. The targets keep the
  // order of the entries.
  EXPECT_EQ(entityOf(d.detect(on, withProxy({{"127.0.0.1", 7890}, {"127.0.0.1", 7891}, {"127.0.0.1", std::nullopt},
                                             {"127.0.0.1", 7891}}))),
            "127.0.0.1:7891, 127.0.0.1, 127.0.0.1:7891");  // duplicates kept
  // The proxy switch decides here, and the tunnel being on makes no difference: while the app does
  // not set the system proxy, a foreign one is no conflict.
  EXPECT_TRUE(d.detect(ConflictDetectionInput{.tunEnabled = true, .systemProxyEnabled = false, .mixedPort = 7890},
                       withProxy({{"10.0.0.1", 8080}}))
                  .empty());
  EXPECT_TRUE(d.detect(on, NetworkEnvironmentSnapshot{}).empty());  // no proxy view at all
  NetworkEnvironmentSnapshot disabled = withProxy({{"10.0.0.1", 8080}});
  // The entry would be foreign, so an empty result shows that the snapshot's own flag is
  // respected.
  disabled.systemProxy->enabled = false;
  EXPECT_TRUE(d.detect(on, disabled).empty());

  const auto s = d.detect(on, withProxy({{"10.0.0.1", 8080}}))[0];
  EXPECT_EQ(s.ruleId, "system_proxy");
  EXPECT_EQ(s.detail, "System proxy currently points to 10.0.0.1:8080.");
  // The helper sets no platform, yet the source reads macos.
  EXPECT_EQ(records::toText(s.metadata), "{source: macos, targets: 10.0.0.1:8080}");
}

}  // namespace
}  // namespace qirvo::network
