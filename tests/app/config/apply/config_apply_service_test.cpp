// The apply run against the stand-in core as a child process, with fake
// subscriptions and plugins and the real applier, builder and generator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/sensitive/sensitive_value.h"
#include "app/shell/sensitive/unsafe_box.h"
#include "tests/app/config/apply/apply_rig.h"
#include "tests/app/shell/test_jwk.h"

namespace qirvo::config::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using qirvo::test::FakePluginService;
using qirvo::test::FakeSubscriptionService;
using qirvo::test::loggedCount;
using qirvo::test::loggedLines;

// A small valid profile with one server, one group and one rule. `dnsListen` adds a dns section
// with that address; `extra` is appended as it is, so it has to be complete top-level YAML ending
// in a line break.
std::string profile(const std::string& dnsListen = "", const std::string& extra = "") {
  std::string yaml =
      "proxies:\n"
      "  - {name: hk-1, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, password: pw}\n"
      "proxy-groups:\n"
      "  - {name: PROXY, type: select, proxies: [hk-1, DIRECT]}\n"
      "rules:\n"
      "  - MATCH,PROXY\n";
  if (!dnsListen.empty()) yaml += "dns:\n  enable: true\n  listen: " + dnsListen + "\n";
  return yaml + extra;
}

std::string local(int port) { return "127.0.0.1:" + std::to_string(port); }

// Starts the core before each test, so a test body begins with a connected core that has no
// configuration yet.
class ApplyRunTest : public ::testing::Test {
 protected:
  void SetUp() override { rig.startCore(); }
  void store(const std::string& yaml) { rig.subscriptions->stored = FakeSubscriptionService::withContent(yaml); }
  bool apply(ApplyConfigFlags flags = {}) { return rig.await(rig.service->applyConfig(flags)); }
  // The configuration of the last setupConfig the core read.
  core::Json pushed() {
    // The request carries the configuration as JSON text inside its data, so it is parsed a second
    // time here. Without a setupConfig in the journal the result is null.
    const core::Json data = rig.lastData("setupConfig");
    return data.is_object() ? core::Json::parse(data.value("config", "null")) : core::Json();
  }
  // Finds the first log line containing the text. A missing line is reported as a failure without
  // ending the test, and the returned size sorts it after the real lines.
  std::size_t indexOf(const std::string& line) {
    const auto lines = loggedLines();
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(line) != std::string::npos) return i;
    ADD_FAILURE() << "not logged: " << line;
    return lines.size();
  }
  ApplyRig rig;
};

TEST_F(ApplyRunTest, ConcurrentRunsAreNumberedAndRunOneAfterTheOther) {
  store(profile());
  // Both runs are started before the event loop is turned to wait for them, so the second is
  // requested while the first is still under way.
  auto first = qirvo::test::startProbe(rig.service->applyConfig({.silence = true}));
  auto second = qirvo::test::startProbe(rig.service->applyConfig({.forceUpdate = false, .skipIfConfigUnchanged = true}));
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return first.done() && second.done(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(first.value());
  EXPECT_TRUE(second.value());
  EXPECT_LT(indexOf("[INFO] [CONFIG] run#1 requested, forceUpdate=false, silence=true, skipIfConfigUnchanged=false"),
            indexOf("[INFO] [CONFIG] run#2 requested, forceUpdate=false, silence=false, skipIfConfigUnchanged=true"));
  // Requests are numbered before they wait for their turn: run#2 is already requested when run#1
  // gets the lock, and gets it itself after run#1 has finished.
  EXPECT_LT(indexOf("run#2 requested"), indexOf("run#1 acquired, forceUpdate=false, silence=true"));
  EXPECT_LT(indexOf("run#1 acquired"), indexOf("run#1 执行完成"));
  EXPECT_LT(indexOf("run#1 执行完成"), indexOf("run#2 acquired"));
  EXPECT_EQ(rig.sent("setupConfig"), 1) << "the second run found the same text in force";
  EXPECT_EQ(rig.service->runCounter(), 2);
}

TEST_F(ApplyRunTest, TheStartRunReusesAConfigurationOfTheCurrentEpochOnly) {
  store(profile());
  ASSERT_TRUE(apply());
  // Remembered so that the start run below can be shown to make no further subscription call.
  const auto calls = rig.subscriptions->calls.size();
  EXPECT_TRUE(rig.await(ConfigApplyUseCase::applyForStart(*rig.service)));
  EXPECT_EQ(loggedCount("[INFO] [CONFIG] run#2 reused config applied by preceding task"), 1u);
  EXPECT_EQ(rig.subscriptions->calls.size(), calls) << "no fetch";
  EXPECT_EQ(rig.sent("setupConfig"), 1) << "no push";

  rig.restartCore();
  EXPECT_TRUE(rig.await(ConfigApplyUseCase::applyForStart(*rig.service)));
  EXPECT_EQ(loggedCount("run#3 reused"), 0u);
  // 1 push from before the restart plus 1 from after it, as the journal continues. The new core
  // process has no configuration, so reusing the old one would leave it empty.
  EXPECT_EQ(rig.sent("setupConfig"), 2);
}

TEST_F(ApplyRunTest, SignedOutRunsStopBeforeAnyFetch) {
  store(profile());
  rig.logOut();
  // Even a forced update makes no request: the sign-in is checked before the subscription service
  // is touched.
  EXPECT_FALSE(apply({.forceUpdate = true}));
  EXPECT_EQ(loggedCount("[WARNING] [CONFIG] run#1 未登录，无法应用订阅配置"), 1u);
  EXPECT_TRUE(rig.subscriptions->calls.empty());
  EXPECT_EQ(rig.sent("setupConfig"), 0);
}

TEST(ApplyRunLoading, TheProfileComesFromTheBackendOrTheStoredCopy) {
  struct Case {
    const char* what;
    bool forceUpdate;
    bool stored;
    bool remote;
    bool logoutDuringFetch;
    bool applied;
    std::vector<std::string> calls;
    const char* line;
  };
  // The calls show the order of sources. A plain run asks for the stored copy first and saves what
  // it had to fetch; a forced run fetches first and falls back to the stored copy. When the fetch
  // ends in a sign-out there is no fallback, although a copy is stored.
  const std::vector<Case> cases = {
      {"stored copy", false, true, true, false, true, {"hasLocal", "loadLocal"}, "从本地加载订阅配置"},
      {"nothing stored", false, false, true, false, true, {"hasLocal", "fetchFromApi", "save"}, "从 API 获取订阅配置"},
      {"forced, backend down", true, true, false, false, true, {"fetchFromApi", "loadLocal"},
       "获取远程配置失败，尝试使用本地缓存"},
      {"forced, backend down, nothing stored", true, false, false, false, false, {"fetchFromApi", "loadLocal"},
       "run#1 无法获取配置内容，跳过应用"},
      {"token found invalid during the fetch", true, true, false, true, false, {"fetchFromApi"},
       "Token 已失效，用户已登出"},
  };
  for (const Case& c : cases) {
    // A fresh rig for each case, which also restarts the run numbers and empties the log; one row
    // expects run#1.
    ApplyRig rig;
    rig.startCore();
    if (c.stored) rig.subscriptions->stored = FakeSubscriptionService::withContent(profile());
    // Leaving `remote` unset makes the fetch fail, which plays the backend being down.
    if (c.remote) rig.subscriptions->remote = FakeSubscriptionService::withContent(profile());
    // Signs out in the middle of the fetch, after the run has already passed its sign-in check.
    if (c.logoutDuringFetch) rig.subscriptions->onFetch = [&rig] { rig.logOut(); };
    EXPECT_EQ(rig.await(rig.service->applyConfig({.forceUpdate = c.forceUpdate})), c.applied) << c.what;
    EXPECT_EQ(rig.subscriptions->calls, c.calls) << c.what;
    EXPECT_EQ(loggedCount(c.line), 1u) << c.what;
    EXPECT_EQ(rig.sent("setupConfig"), c.applied ? 1 : 0) << c.what;
  }
}

TEST_F(ApplyRunTest, AnEmptyOrNonMapProfilePushesAnEmptyConfiguration) {
  // A document with nothing but a comment and one whose top level is a list: both are valid YAML
  // without a map, and both runs succeed by pushing {}.
  for (const char* yaml : {"# nothing\n", "- a\n- b\n"}) {
    store(yaml);
    EXPECT_TRUE(apply()) << yaml;
    EXPECT_EQ(pushed(), core::Json::object()) << yaml;
    EXPECT_EQ(loggedCount("生成配置 JSON"), 0u);
  }
  // The pushed configuration had no DNS listener, so there is no address to remember.
  EXPECT_FALSE(rig.service->lastAppliedDnsListen());
  // Unlike the comment-only text above, a text of length zero is refused before anything is
  // pushed.
  store("");
  EXPECT_FALSE(apply()) << "an empty text is no profile";
  EXPECT_EQ(loggedCount("[WARNING] [CONFIG] 配置内容为空"), 1u);
}

TEST_F(ApplyRunTest, AYamlSyntaxErrorEndsTheRunAndReleasesTheLock) {
  // The bracket is never closed, so the parser itself fails and the exception leaves the run. The
  // lock has to be released on that way out, or the next run would wait for good.
  store("proxies: [unclosed\n");
  EXPECT_THROW(apply(), YamlSyntaxError);
  store(profile());
  EXPECT_TRUE(apply()) << "the next run is not blocked";
}

TEST_F(ApplyRunTest, AFailedGenerationShowsOneMessageAndPushesNothing) {
  // Valid YAML with a number where a map is needed: it passes the parser and fails in the
  // generation step.
  store(profile() + "sniffer: 5\n");
  // Drops earlier messages, so that the exact list below holds those of this run alone.
  rig.presenter->messages.clear();
  EXPECT_FALSE(apply());
  EXPECT_THAT(rig.presenter->messages, ElementsAre(QStringLiteral("profile parse error")));
  EXPECT_EQ(loggedCount("[ERROR] [CONFIG_GEN] Failed to patch config: \"sniffer\" is not a map"), 1u);
  // The failure reaches the caller in two ways: a normal run returns false, a silent one throws.
  // The message is shown in both, hence two in total below.
  EXPECT_THROW(apply({.silence = true}), ConfigGenerationFailed);
  EXPECT_EQ(rig.presenter->messages.size(), 2u) << "one message per run";
  EXPECT_EQ(rig.sent("setupConfig"), 0) << "the running configuration is left alone";
  // The loading flag has to be reset on the failure path too, or the interface would keep showing
  // a run in progress.
  EXPECT_FALSE(rig.container->read(state::runtimeAppStateProvider).loading);
}

TEST_F(ApplyRunTest, APluginAnsweringNoMapFallsBackToTheParsedProfile) {
  rig.pluginService = FakePluginService::returnsList();
  store(profile());
  EXPECT_TRUE(apply());
  EXPECT_EQ(loggedCount("[WARNING] [CONFIG] 插件处理返回非 Map，已回退 rawConfig"), 1u);
  EXPECT_EQ(loggedCount("[PLUGIN] [lister] ran"), 1u);
  // The plugin still counts as applied and its log is kept; just its result is replaced by the
  // parsed profile, as the server name below shows.
  EXPECT_EQ(loggedCount("应用 1 个插件"), 1u);
  EXPECT_EQ(pushed()["proxies"][0]["name"], "hk-1");
}

TEST_F(ApplyRunTest, KeepPortsLeavesATakenPortInThePatch) {
  // Occupies the port that the patch asks for, so a run without keepPorts has to move away from
  // it.
  HeldPort taken(rig.mixedPort);
  store(profile());
  EXPECT_TRUE(apply({.keepPorts = true}));
  EXPECT_EQ(rig.patch().mixedPort.value, rig.mixedPort);
  EXPECT_TRUE(apply());
  // The first port of the applier's own range, 20 above the base: a mixed port of 50000 becomes
  // 50020.
  EXPECT_EQ(rig.patch().mixedPort.value, rig.applierPorts.fallbackFirst) << "without the flag it moves";
}

TEST_F(ApplyRunTest, NullEntriesAreReportedOncePerSourceWithoutTheProfileInTheClear) {
  rig.pluginService = FakePluginService::addsNull("+.added.example");
  // The tilde is YAML's null, so of the two hosts only bad.example is reported.
  store(profile("", "hosts:\n  bad.example: ~\n  good.example: 127.0.0.1\n"));
  EXPECT_TRUE(apply());
  EXPECT_EQ(loggedCount("[WARNING] [CONFIG] 订阅配置含 null 条目: hosts[bad.example]"), 1u);
  EXPECT_EQ(loggedCount("[WARNING] [CONFIG] 插件链引入 null 条目: dns.nameserver-policy[+.added.example]"), 1u);
  const auto events = rig.crashEvents->events();
  // One event for each source: the subscription's own null first, then the one the plugin chain
  // added.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, QStringLiteral("Config null entries from subscription"));
  EXPECT_EQ(events[0].level, QStringLiteral("warning"));
  EXPECT_EQ(events[0].logger, QStringLiteral("config.null_entries"));
  EXPECT_EQ(events[0].fingerprint, (QStringList{"config_null_entries", "subscription"}));
  const records::Json& first = events[0].contexts["config_null_entries"];
  EXPECT_EQ(first["entries"], "hosts[bad.example]");
  EXPECT_EQ(first["entry_count"], 1);
  EXPECT_FALSE(first.contains("plugin_attributions"));
  EXPECT_FALSE(first.contains("payload_attachment")) << "sealing is off: no attachment";
  EXPECT_TRUE(events[0].attachments.empty());

  const records::Json& second = events[1].contexts["config_null_entries"];
  EXPECT_EQ(events[1].fingerprint, (QStringList{"config_null_entries", "plugins"}));
  // The chain's output contains both nulls. Those already found in the subscription are left out,
  // so the plugin is blamed for its own entry alone.
  EXPECT_EQ(second["entries"], "dns.nameserver-policy[+.added.example]") << "the subscription's entry is not repeated";
  EXPECT_EQ(second["plugin_attributions"],
            "[null-adder] introduced null entries: dns.nameserver-policy[+.added.example]");
  EXPECT_TRUE(events[1].attachments.empty());
}

TEST_F(ApplyRunTest, WithSealingOnTheProfileTravelsOnlySealed) {
  const auto app = qirvo::test::generateJwkPair();
  const auto peer = qirvo::test::generateJwkPair();
  // The keys are process-wide state, not part of the rig, so they have to be taken back before the
  // test ends.
  shell::UnsafeBox::configure(app.privateJwk, peer.publicJwk);
  store(profile("", "hosts:\n  bad.example: ~\n"));
  EXPECT_TRUE(apply());
  // Reset before the assertions: a failing ASSERT leaves the function at once and would leave
  // sealing switched on for the tests after it.
  shell::UnsafeBox::configure();
  shell::setSensitiveEncryptEnabled(false);
  const auto events = rig.crashEvents->events();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].attachments.size(), 1u);
  const auto& attachment = events[0].attachments[0];
  EXPECT_EQ(attachment.fileName, QStringLiteral("config-null-entries-subscription.json"));
  EXPECT_EQ(attachment.contentType, QStringLiteral("text/plain"));
  EXPECT_TRUE(attachment.bytes.startsWith("<<SENSITIVE:"));
  // The server's name stands for the profile's content, which must not be readable in the
  // attachment.
  EXPECT_FALSE(attachment.bytes.contains("hk-1"));
  const records::Json& context = events[0].contexts["config_null_entries"];
  EXPECT_EQ(context["payload_attachment"], "config-null-entries-subscription.json");
  EXPECT_GT(context["payload_bytes"].get<int>(), 0);
  // The sealed size is the length of the attachment as sent; payload_bytes tells of the text
  // before sealing.
  EXPECT_EQ(context["encrypted_payload_bytes"], attachment.bytes.size());
}

// The DNS listener's port is trusted (kept although taken) or probed (moved)
// by the VPN phase, the core status and the listen the core last accepted.
TEST(ApplyRunDnsMode, TrustedOnlyForTheListenTheRunningCoreHas) {
  enum class Last { none, equal, other };
  struct Case {
    bool running;
    bool connected;
    Last last;
    bool trusted;
  };
  // With another listen last accepted the port is probed in all four states. With the same listen
  // it is trusted if the VPN runs or the core is connected. With none accepted yet the VPN phase
  // decides alone.
  const std::vector<Case> cases = {
      {true, true, Last::none, true},     {true, true, Last::equal, true},    {true, true, Last::other, false},
      {true, false, Last::none, true},    {true, false, Last::equal, true},   {true, false, Last::other, false},
      {false, true, Last::none, false},   {false, true, Last::equal, true},   {false, true, Last::other, false},
      {false, false, Last::none, false},  {false, false, Last::equal, false}, {false, false, Last::other, false},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.running ? "running" : "stopped") + "/" +
                             (c.connected ? "connected" : "disconnected") + "/" +
                             (c.last == Last::none ? "none" : c.last == Last::equal ? "equal" : "other");
    ApplyRig rig;
    rig.startCore();
    // Free at this point, so the earlier run below can apply a listener on it without being moved.
    const int requested = freePortRun(1);
    if (c.last != Last::none) {
      const int earlier = c.last == Last::equal ? requested : freePortRun(2) + 1;
      rig.subscriptions->stored = FakeSubscriptionService::withContent(profile(local(earlier)));
      ASSERT_TRUE(rig.await(rig.service->applyConfig({}))) << what;
      ASSERT_EQ(rig.service->lastAppliedDnsListen(), local(earlier)) << what;
    }
    // Taken after the earlier run, so just the run under test meets an occupied port: keeping it
    // means it was trusted, moving means it was probed.
    HeldPort taken(requested);
    ASSERT_TRUE(taken.held());
    // Set after the earlier run, which needs the connected state that startCore() left behind.
    rig.runtime()->setVpnPhase(c.running ? state::VpnPhase::running : state::VpnPhase::stopped);
    rig.runtime()->setCoreStatus(c.connected ? state::CoreStatus::connected : state::CoreStatus::disconnected);
    rig.subscriptions->stored = FakeSubscriptionService::withContent(profile(local(requested)));
    ASSERT_TRUE(rig.await(rig.service->applyConfig({}))) << what;
    const core::Json data = rig.lastData("setupConfig");
    const std::string listen = core::Json::parse(data.value("config", "{}"))["dns"].value("listen", "");
    if (c.trusted)
      EXPECT_EQ(listen, local(requested)) << what;
    else
      EXPECT_NE(listen, local(requested)) << what;
    // The remembered address is the one pushed, also when the port was moved; the next run
    // compares against it.
    EXPECT_EQ(rig.service->lastAppliedDnsListen(), listen) << what;
  }
}

TEST(ApplyRunDnsPersistence, AMovedListenerIsStoredInTheDnsPluginOnce) {
  ApplyRig rig;
  rig.startCore();
  const int configured = freePortRun(1);
  // Held for the whole test, so the configured port stays unusable for the second run as well.
  HeldPort taken(configured);
  auto plugins = FakePluginService::withDnsOptimize(local(configured));
  rig.pluginService = plugins;
  // The profile has no dns section, so the listener comes from the plugin and a move has to be
  // written back to the plugin's setting.
  rig.subscriptions->stored = FakeSubscriptionService::withContent(profile());
  ASSERT_TRUE(rig.await(rig.service->applyConfig({})));
  ASSERT_EQ(plugins->configUpdates.size(), 1u);
  EXPECT_EQ(plugins->configUpdates[0].first, "dns-optimize");
  const std::string moved = plugins->configUpdates[0].second.find("listen")->json().get<std::string>();
  EXPECT_NE(moved, local(configured));
  EXPECT_EQ(rig.service->lastAppliedDnsListen(), moved);
  EXPECT_EQ(loggedCount("[INFO] [PORT] dns.listen persisted to plugin config: " + moved), 1u);

  // Empties the log of the first run, so that the count of 0 below is about the second one.
  shell::viewerLogBuffer().clear();
  ASSERT_TRUE(rig.await(rig.service->applyConfig({})));
  // The fake keeps the stored address, so the second run starts with the moved port, finds it free
  // and has nothing to write.
  EXPECT_EQ(plugins->configUpdates.size(), 1u) << "the second run already has the moved address";
  EXPECT_EQ(loggedCount("dns.listen"), 0u);
}

TEST(ApplyRunDnsPersistence, AnAbsentOrChangedPluginOnlyWarns) {
  for (bool installed : {false, true}) {
    ApplyRig rig;
    rig.startCore();
    const int requested = freePortRun(1);
    HeldPort taken(requested);
    auto plugins = installed ? FakePluginService::withDnsOptimize("127.0.0.1:5353", std::string("127.0.0.1:5454"))
                             : FakePluginService::identity();
    // The chain's listen is not the plugin's setting: the user changed it meanwhile.
    plugins->chain = [](nlohmann::ordered_json config) {
      // Returns the configuration unchanged, so the listener with the taken port comes from the
      // profile and has to be moved.
      return plugins::PluginChainResult{.config = std::move(config), .logs = {}, .appliedCount = 1};
    };
    rig.pluginService = plugins;
    rig.subscriptions->stored = FakeSubscriptionService::withContent(profile(local(requested)));
    // Failing to store the moved address does not fail the run: the core has its working listener,
    // and a warning is all that remains.
    ASSERT_TRUE(rig.await(rig.service->applyConfig({})));
    // Writing here would overwrite a setting that the moved address was not derived from.
    EXPECT_TRUE(plugins->configUpdates.empty());
    EXPECT_EQ(loggedCount(installed ? "[WARNING] [PORT] dns.listen fallback skipped because plugin config changed."
                                    : "[WARNING] [PORT] dns.listen fallback cannot be persisted because dns-optimize "
                                      "is not installed."),
              1u)
        << installed;
  }
}

}  // namespace
}  // namespace qirvo::config::test
