/*
 * Checks how the stored configuration patch is read from JSON, changed through copies and written
 * back. Most tests build a value from text or with the copy helpers and compare whole records, so
 * an unwanted change in another field fails them too. Reading rules are kept in tables, where a
 * row gives either the expected difference from the default or a decode error. The later tests
 * cover proxy groups, TUN routing and the vuvadar-in listener, whose port is read leniently. The
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/config/models/clash_config.h"
#include "tests/app/state/models/golden_file.h"

namespace qirvo::config {
namespace {

// The text must be valid JSON, since a syntax error would come from the parser and not as the
// DecodeError the tables expect.
ClashConfig read(const std::string& text) { return ClashConfig::fromJson(Json::parse(text)); }

// The port is open JSON, not a number, so that rows can pass a whole number, a real, a text or an
// array.
Listener listener(const std::string& name, Json port) {
  return Listener{{"name", OpenJson(name)}, {"type", OpenJson("mixed")}, {"port", OpenJson(std::move(port))}};
}

TEST(ClashConfigTest, TheDefaultPatch) {
  // Compares the written text with a stored file, so a changed default, key or key order shows up
  // here. The file ends with a newline, which dump does not add.
  testing::expectGolden(QIRVO_GOLDEN_DIR "/default_clash_config.json", ClashConfig{}.toJson().dump(2) + "\n");
  // An empty object must give the same record as the default constructor, so the defaults used in
  // reading and in construction cannot drift apart.
  const ClashConfig c = read("{}");
  EXPECT_EQ(c, ClashConfig{});
  EXPECT_EQ(c.mixedPort, 7890);
  EXPECT_EQ(c.dns.fakeIpFilter.size(), 15u);
  EXPECT_EQ(c.dns.proxyServerNameserver[0], c.dns.nameserver[0]);
}

TEST(ClashConfigTest, RoundTrip) {
  ProxyGroup group{};
  group = group.with(&ProxyGroup::name, "auto", &ProxyGroup::type, GroupType::URLTest);
  group.proxies = List<std::string>{"a", "b"};
  group.interval = 300;
  group.excludeFilter = "(?i)expired";
  // A list mixing a number and a text, which a plainly typed field could not hold; it has to come
  // back unchanged.
  group.expectedStatus = OpenJson(Json::parse(R"([200, "204"])"));
  // The lambda edits a copy. It sets scalars, nested records, lists and maps, so each kind of
  // field passes through writing and reading.
  const ClashConfig c = ClashConfig{}.copyWith([&](ClashConfig& c) {
    c.socksPort = 7891;
    c.mode = Mode::global;
    c.findProcessMode = FindProcessMode::off;
    c.tun.enable = true;
    c.tun.stack = TunStack::gvisor;
    c.dns.enhancedMode = DnsMode::redirHost;
    c.dns.nameserverPolicy = Map<std::string, std::string>{{"+.lan", "system"}};
    c.dns.fallbackFilter.geoip = true;
    c.proxyGroups = List<ProxyGroup>{group};
    c.rules = List<std::string>{"MATCH,DIRECT"};
    c.listeners = List<Listener>{listener(kVuvadarInListenerName, 7893)};
    c.hosts = Map<std::string, std::string>{{"router.lan", "192.168.1.1, 192.168.1.2"}};
  });
  const Json written = c.toJson();
  EXPECT_EQ(written["proxy-groups"][0]["type"], "URLTest");  // the written spelling
  // Goes through the dumped text and not the JSON value, so the serialised form itself is covered.
  EXPECT_EQ(read(written.dump()), c);
}

// One row per reading rule of the patch.
TEST(ClashConfigTest, ReadingRules) {
  struct Row {
    const char* what;
    const char* text;
    // Applied to a default patch to get the expected record. An empty lambda therefore means that
    // the input reads as the defaults, which is different from a failed read.
    std::function<void(ClashConfig&)> expected;  // null: the read fails
  };
  // Reals are cut towards zero: 7890.9 becomes 7890, which is already the default, and -1.5
  // becomes -1, so the first row sets socksPort alone. Errors differ in reach. An unknown stack
  // discards the whole tun, including its enable flag, and a broken fallback filter discards the
  // dns listen address, but a tun or dns of the wrong JSON kind fails the entire patch.
  const std::vector<Row> rows = {
      {"a real port is truncated", R"({"mixed-port": 7890.9, "socks-port": -1.5})",
       [](ClashConfig& c) { c.socksPort = -1; }},
      {"a port written as a text fails", R"({"mixed-port": "7890"})", nullptr},
      {"null takes the default", R"({"mixed-port": null, "tun": null, "dns": null, "rules": null})", [](auto&) {}},
      {"a mode in other letter case fails", R"({"mode": "Rule"})", nullptr},
      {"an unknown find-process-mode reads as always", R"({"find-process-mode": "strict"})", [](auto&) {}},
      {"a find-process-mode of another kind too", R"({"find-process-mode": 3})", [](auto&) {}},
      {"a flag written as a text fails", R"({"allow-lan": "true"})", nullptr},
      {"rules are taken by their text form", R"({"rules": ["MATCH,DIRECT", 5, 1.5, true]})",
       [](ClashConfig& c) { c.rules = List<std::string>{"MATCH,DIRECT", "5", "1.5", "true"}; }},
      {"rules that are not a list fail", R"({"rules": "MATCH,DIRECT"})", nullptr},
      {"an unknown stack gives the whole default tun", R"({"tun": {"enable": true, "stack": "lwip"}})", [](auto&) {}},
      {"a tun mtu is truncated", R"({"tun": {"mtu": 1500.7}})", [](ClashConfig& c) { c.tun.mtu = 1500; }},
      {"a tun of another kind fails", R"({"tun": []})", nullptr},
      {"the dns listen address is kept", R"({"dns": {"enhanced-mode": "fake-ip", "listen": "127.0.0.1:5353"}})",
       [](ClashConfig& c) { c.dns.listen = "127.0.0.1:5353"; }},
      {"an unknown enhanced mode gives the whole default dns",
       R"({"dns": {"enhanced-mode": "fake", "listen": "127.0.0.1:5353"}})", [](auto&) {}},
      {"a broken fallback filter gives the whole default dns",
       R"({"dns": {"listen": "127.0.0.1:5353", "fallback-filter": []}})", [](auto&) {}},
      {"a dns of another kind fails", R"({"dns": "default"})", nullptr},
      {"a host address that is not a text fails", R"({"hosts": {"a": 1}})", nullptr},
      {"a listener that is not an object fails", R"({"listeners": ["vuvadar-in"]})", nullptr},
      {"a malformed proxy group fails the patch", R"({"proxy-groups": [{"name": "g"}]})", nullptr},
      {"a proxy group of an unknown type fails the patch", R"({"proxy-groups": [{"name": "g", "type": "Select"}]})",
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.expected) {
      // Equality of the whole record also proves that fields the row does not mention kept their
      // defaults.
      EXPECT_EQ(read(row.text), ClashConfig{}.copyWith(row.expected));
    } else {
      EXPECT_THROW(read(row.text), records::DecodeError);
    }
  }
}

// The core's spelling and the written one both read: a stored patch with a
// group reads back after it has been saved once.
TEST(ProxyGroupTest, BothTypeSpellingsRead) {
  // The first five spellings are those of the core, the others those that toJson writes. Dropping
  // the second set would make a saved patch with a group unreadable.
  const std::vector<std::pair<std::string, GroupType>> rows = {
      {"select", GroupType::Selector},       {"url-test", GroupType::URLTest},
      {"fallback", GroupType::Fallback},     {"load-balance", GroupType::LoadBalance},
      {"relay", GroupType::Relay},           {"Selector", GroupType::Selector},
      {"URLTest", GroupType::URLTest},       {"Fallback", GroupType::Fallback},
      {"LoadBalance", GroupType::LoadBalance}, {"Relay", GroupType::Relay},
  };
  for (const auto& [text, type] : rows) {
    SCOPED_TRACE(text);
    const ProxyGroup g = ProxyGroup::fromJson({{"name", "g"}, {"type", text}});
    EXPECT_EQ(g.type, type);
    const Json written = g.toJson();
    // Whichever spelling was read, the enum name is written: "url-test" goes in and "URLTest"
    // comes out, which must then read as the same group.
    EXPECT_EQ(written["type"], enums::enumName(type));
    EXPECT_EQ(ProxyGroup::fromJson(written), g);
  }
  // Matching is exact: "Select" fits neither "select" nor "Selector", and "urltest" differs from
  // "URLTest" in letter case.
  for (const char* bad : {"Select", "urltest", "SELECT", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ProxyGroup::fromJson({{"name", "g"}, {"type", bad}}), records::DecodeError);
  }
  // Name and type are both required, and neither has a default to fall back on.
  EXPECT_THROW(ProxyGroup::fromJson({{"type", "select"}}), records::DecodeError);
  EXPECT_THROW(ProxyGroup::fromJson({{"name", "g"}}), records::DecodeError);
}

TEST(ProxyGroupTest, AbsentFieldsAreWrittenAsNullAndTheExcludeFilterKeepsItsKey) {
  const ProxyGroup g = ProxyGroup::fromJson(
      Json::parse(R"({"name": "g", "type": "select", "expected-filter": "HK", "exclude-filter": "ignored",
                      "interval": 300.5, "expected-status": "200/302"})"));
  // The filter is read from the key "expected-filter"; the input's "exclude-filter" is ignored.
  // Stored patches depend on this key, so renaming it would lose their filter.
  EXPECT_EQ(g.excludeFilter, std::optional<std::string>("HK"));
  EXPECT_EQ(g.interval, std::optional<TruncatingInt>(300));
  EXPECT_EQ(g.expectedStatus.json(), "200/302");
  // The text comparison fixes the key order as well as the nulls, and shows that "exclude-filter"
  // is not written back.
  EXPECT_EQ(g.toJson().dump(),
            R"({"name":"g","type":"Selector","proxies":null,"use":null,"interval":300,"lazy":null,"url":null,)"
            R"("timeout":null,"max-failed-times":null,"filter":null,"expected-filter":"HK","exclude-type":null,)"
            R"("expected-status":"200/302","hidden":null,"icon":null})");
}

TEST(TunTest, ForRouteModeRoutesEverything) {
  // Starts with a route address and autoRoute left at its default, so that both changes are
  // visible, and with enable set, so that losing it would be noticed.
  Tun tun = Tun{}.with(&Tun::routeAddress, List<std::string>{"10.0.0.0/8"}, &Tun::enable, true);
  // Runs through every mode, since the result is the same for each: automatic routing on and the
  // address list empty.
  for (RouteMode mode : enums::enumValues<RouteMode>()) {
    const Tun t = tun.forRouteMode(mode);
    EXPECT_TRUE(t.autoRoute);
    EXPECT_TRUE(t.routeAddress.empty());
    EXPECT_EQ(t, tun.with(&Tun::autoRoute, true, &Tun::routeAddress, List<std::string>{}));
  }
}

TEST(VuvadarInTest, ThePortOfTheInjectedListener) {
  struct Row {
    const char* what;
    List<Listener> listeners;
    // Kept apart from the port because 0 is ambiguous: it is the answer when the listener is
    // missing and also when its port cannot be read. "auto" gives found with port 0, an empty list
    // gives not found with port 0.
    bool found;
    std::int64_t port;
  };
  // 7891, 7891.0 and "7891" all read as 7891. Where the name occurs twice, the first entry
  // decides, so ports 1 and 2 give 1.
  const std::vector<Row> rows = {
      {"no listeners", {}, false, 0},
      {"another listener", {listener("mixed-in", 7891)}, false, 0},
      {"a whole number", {listener("a", 1), listener(kVuvadarInListenerName, 7891)}, true, 7891},
      {"a real", {listener(kVuvadarInListenerName, 7891.0)}, true, 7891},
      {"a decimal text", {listener(kVuvadarInListenerName, "7891")}, true, 7891},
      {"another text", {listener(kVuvadarInListenerName, "auto")}, true, 0},
      {"another kind", {listener(kVuvadarInListenerName, Json::array())}, true, 0},
      {"no port", {Listener{{"name", OpenJson(kVuvadarInListenerName)}}}, true, 0},
      {"the first one counts", {listener(kVuvadarInListenerName, 1), listener(kVuvadarInListenerName, 2)}, true, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ClashConfig c = ClashConfig{}.with(&ClashConfig::listeners, row.listeners);
    EXPECT_EQ(c.vuvadarInPort(), row.port);
    EXPECT_EQ(c.vuvadarInListener().has_value(), row.found);
  }
}

TEST(VuvadarInTest, TheListenerIsReplacedInPlaceOrAppended) {
  const Listener a = listener("a", 1), b = listener("b", 2), fresh = listener(kVuvadarInListenerName, 9000);
  // The old entry stands between two others, so that a removal followed by an append would show as
  // a, b, fresh instead of a, fresh, b.
  const ClashConfig withOld =
      ClashConfig{}.with(&ClashConfig::listeners, List<Listener>{a, listener(kVuvadarInListenerName, 7891), b});
  EXPECT_TRUE(records::deepEqual(withOld.withVuvadarInListener(fresh).listeners, List<Listener>{a, fresh, b}));
  const ClashConfig without = ClashConfig{}.with(&ClashConfig::listeners, List<Listener>{a, b});
  const ClashConfig added = without.withVuvadarInListener(fresh);
  EXPECT_TRUE(records::deepEqual(added.listeners, List<Listener>{a, b, fresh}));
  // Putting the former list back must give the former record, which would fail if the call had
  // touched another field.
  EXPECT_EQ(added.with(&ClashConfig::listeners, without.listeners), without);  // nothing else changed
}

TEST(ClashConfigTest, PortCopiesReplaceOnePort) {
  const ClashConfig c{};
  EXPECT_EQ(c.withMixedPort(1), c.with(&ClashConfig::mixedPort, TruncatingInt(1)));
  EXPECT_EQ(c.withSocksPort(2).socksPort, 2);
  EXPECT_EQ(c.withPort(3).port, 3);
  EXPECT_EQ(c.withRedirPort(4).redirPort, 4);
  EXPECT_EQ(c.withTproxyPort(5).tproxyPort, 5);
  // Setting the port back to 0 gives the default record again, so the copy helper changed this one
  // port and 0 is its default.
  EXPECT_EQ(c.withTproxyPort(5).with(&ClashConfig::tproxyPort, TruncatingInt(0)), c);
}

}  // namespace
}  // namespace qirvo::config
