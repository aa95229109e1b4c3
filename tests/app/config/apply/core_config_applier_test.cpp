// The configuration applier against the stand-in core as a child process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/core/controller/core_controller.h"
#include "app/state/async/fake_time.h"
#include "tests/app/config/wait_task.h"
#include "tests/app/config/apply/apply_rig.h"
#include "tests/app/core/core_test_support.h"

namespace qirvo::config::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using qirvo::test::loggedCount;

// A configuration the stand-in accepts, with a marker to tell texts apart.
std::string configText(const std::string& marker = "a") {
  core::Json c = core::Json::parse(R"({
    "listeners": [{"name": "vuvadar-in", "type": "http", "port": 7891}],
    "proxies": [{"name": "hk-1", "type": "ss"}],
    "proxy-groups": [{"name": "PROXY", "type": "select", "proxies": ["hk-1"]},
                     {"name": "vuvadar-strategy", "type": "fallback", "proxies": ["DIRECT"]}],
    "rules": ["IN-NAME,vuvadar-in,vuvadar-strategy", "MATCH,PROXY"]})");
  c["proxies"][0]["marker"] = marker;
  return c.dump();
}

// GoogleTest builds a fresh fixture for each test, so request counts, refresh counts and the last
// digest start anew with a newly started core.
class ApplierTest : public ::testing::Test {
 protected:
  void SetUp() override { rig.startCore(); }
  // Waits for the task to end, and an exception thrown inside it comes out of this call. With
  // silence set, a failure throws; without it, the failure is shown as a message and the answer is
  // false. With skip set, a text that is already in force is not sent again.
  bool push(const std::string& text, bool silence, bool skip) {
    return rig.await(rig.applier->applyConfig(text, silence, skip));
  }
  ApplyRig rig;
};

// Follows the setupConfig count through 1, 1, 2, 3 and 4. Skipping needs the flag, an equal digest
// and the same core process; each later push breaks one of these conditions and must reach the
// core.
TEST_F(ApplierTest, AnUnchangedTextIsSkippedOnlyWhileItIsInForce) {
  const std::string text = configText();
  EXPECT_TRUE(push(text, true, true));
  // The skip flag is set here too, but nothing has been pushed yet, so there is no earlier digest
  // to match.
  EXPECT_EQ(rig.sent("setupConfig"), 1);
  EXPECT_EQ(rig.groupRefreshes, 1);
  EXPECT_EQ(rig.providerRefreshes, 1);

  EXPECT_TRUE(push(text, true, true));
  EXPECT_EQ(rig.sent("setupConfig"), 1) << "same text, same epoch, core initialised";
  // The log line carries just the first 16 characters of the digest, so the expected text is cut
  // the same way.
  EXPECT_EQ(loggedCount("最终配置未变化，跳过 core setupConfig digest=" + configDigest(text).substr(0, 16)), 1u);
  // A skipped push also leaves out the refreshes that follow a real one.
  EXPECT_EQ(rig.groupRefreshes, 1);

  EXPECT_TRUE(push(text, true, false));
  EXPECT_EQ(rig.sent("setupConfig"), 2) << "without the flag the text goes again";
  EXPECT_TRUE(push(configText("b"), true, true));
  EXPECT_EQ(rig.sent("setupConfig"), 3) << "another text";

  // The next push repeats the last text with the skip flag set, so the restart is the one thing
  // that can raise the count from 3 to 4.
  rig.restartCore();
  EXPECT_TRUE(push(configText("b"), true, true));
  EXPECT_EQ(rig.sent("setupConfig"), 4) << "the new core process has not got it yet";
  EXPECT_EQ(rig.applier->lastDigest(), configDigest(configText("b")));
}

// The core has already received the text when the group refresh fails. The push must still count
// as failed, or the next skipping push would pass over the refreshes that were never completed.
TEST_F(ApplierTest, AFailedGroupRefreshFailsThePushAndTheNextOneGoesAgain) {
  const std::string text = configText();
  rig.failGroupRefresh = true;
  EXPECT_THROW(push(text, true, true), std::runtime_error);
  EXPECT_EQ(rig.sent("setupConfig"), 1);
  EXPECT_EQ(rig.providerRefreshes, 0) << "the provider refresh waits for the group refresh";
  // No digest is kept after the failure. This is what makes the retry below send the same text
  // again although its skip flag is set.
  EXPECT_FALSE(rig.applier->lastDigest());

  rig.failGroupRefresh = false;
  EXPECT_TRUE(push(text, true, true));
  EXPECT_EQ(rig.sent("setupConfig"), 2);
  EXPECT_EQ(rig.applier->lastDigest(), configDigest(text));
}

// The same refused configuration goes through both failure paths: silence off turns the error into
// one message and a false answer, silence on hands the error to the caller and adds no message.
TEST_F(ApplierTest, AGuardedPushReportsItsFailureOnceAndNeverThrows) {
  rig.presenter->messages.clear();
  // The stand-in refuses a rule towards an unknown group.
  core::Json bad = core::Json::parse(configText());
  bad["rules"].push_back("DOMAIN,x.example,Nowhere");
  // Starts as true so that the check for false proves the push returned a value; had it thrown
  // before the assignment, true would remain.
  bool answer = true;
  EXPECT_NO_THROW(answer = push(bad.dump(), false, false));
  EXPECT_FALSE(answer);
  ASSERT_EQ(rig.presenter->messages.size(), 1u);
  EXPECT_THAT(rig.presenter->messages[0].toStdString(), HasSubstr("unknown target 'Nowhere'"));
  EXPECT_FALSE(rig.container->read(state::runtimeAppStateProvider).loading) << "the loading flag is off again";
  EXPECT_FALSE(rig.applier->lastDigest());

  EXPECT_THROW(push(bad.dump(), true, false), std::runtime_error) << "a silent push throws the core's text";
  EXPECT_EQ(rig.presenter->messages.size(), 1u);

  // Taken after the refused pushes, which did reach the core, so the final comparison covers the
  // two empty pushes alone.
  const int sent = rig.sent("setupConfig");
  // Caught by hand because the exact wording is checked as well as the throw.
  try {
    push("", true, false);
    ADD_FAILURE() << "an empty text must fail";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "配置内容为空");
  }
  EXPECT_FALSE(push("", false, false));
  EXPECT_EQ(rig.sent("setupConfig"), sent) << "nothing empty reaches the core";
}

TEST_F(ApplierTest, TakenPortsMoveAndTheListenerIsAppendedAfterTheMixedPort) {
  HeldPort taken(rig.mixedPort);
  // Without a port that is really occupied nothing would move, and the expectations below would
  // fail for the wrong reason.
  ASSERT_TRUE(taken.held());
  rig.presenter->messages.clear();
  // The foreign listener shows that appending keeps existing entries and their order. The zero
  // socks port shows that a disabled port is not given a replacement.
  ClashConfig patch = rig.patch().copyWith([&](ClashConfig& c) {
    c.socksPort = 0;
    c.listeners = {Listener{{"name", records::OpenJson("profile-in")}, {"port", records::OpenJson(1)}}};
  });
  const ClashConfig out = rig.await(rig.applier->resolvePorts(patch));
  // A taken mixed port goes to the start of the fallback range. If that range began at 20000, the
  // mixed port would become 20000 and the listener 20001.
  const int moved = rig.applierPorts.fallbackFirst;
  EXPECT_EQ(out.mixedPort.value, moved);
  EXPECT_EQ(out.socksPort.value, 0) << "a port of 0 is not claimed";
  EXPECT_EQ(loggedCount("mixed-port " + std::to_string(rig.mixedPort) + " is unavailable, switched to " +
                        std::to_string(moved) + " automatically."),
            1u);
  EXPECT_THAT(rig.presenter->messages,
              ElementsAre(QStringLiteral("Port %1 was in use, switched to %2.").arg(rig.mixedPort).arg(moved)));
  ASSERT_EQ(out.listeners.size(), 2u);
  EXPECT_EQ(out.listeners[0].find("name")->json(), "profile-in");
  EXPECT_EQ(out.vuvadarInPort(), moved + 1) << "the first free port after the moved mixed port";
  EXPECT_EQ(out.listeners[1].find("type")->json(), "http");
  // The resolved port is also published through the provider, so readers of the provider and of
  // the patch see the same number.
  EXPECT_EQ(rig.listenerPort(), moved + 1);
  EXPECT_EQ(loggedCount("vuvadar-in port resolved: " + std::to_string(moved + 1)), 1u);
}

// The listener is found by its name and keeps its position between the two others, but its content
// is built anew: the type socks becomes http.
TEST_F(ApplierTest, AnExistingListenerIsReplacedInPlace) {
  // The search starts just above the mixed port, not above the listener's old port. With a mixed
  // port of 20000, the listener's 20003 is taken and it moves to 20001, not 20004.
  HeldPort listenerTaken(rig.mixedPort + 3);
  const ClashConfig patch = rig.patch().copyWith([&](ClashConfig& c) {
    c.listeners = {Listener{{"name", records::OpenJson("a")}},
                   Listener{{"name", records::OpenJson("vuvadar-in")}, {"port", records::OpenJson(rig.mixedPort + 3)},
                            {"type", records::OpenJson("socks")}},
                   Listener{{"name", records::OpenJson("b")}}};
  });
  const ClashConfig out = rig.await(rig.applier->resolvePorts(patch));
  ASSERT_EQ(out.listeners.size(), 3u);
  EXPECT_EQ(out.listeners[0].find("name")->json(), "a");
  EXPECT_EQ(out.listeners[2].find("name")->json(), "b");
  EXPECT_EQ(out.listeners[1].find("type")->json(), "http");
  EXPECT_EQ(out.vuvadarInPort(), rig.mixedPort + 1) << "its taken port moves to the first free candidate";
  EXPECT_EQ(out.mixedPort.value, rig.mixedPort);
}

TEST_F(ApplierTest, NoPortForTheListenerLeavesTheListenersAndPublishesZero) {
  // Owning the holders in the vector keeps the ports occupied until the test ends, which includes
  // the whole of the resolving below.
  std::vector<std::unique_ptr<HeldPort>> held;
  // The candidates are the ten ports above the mixed port and then the fallback range, both ends
  // included. One port left free would give the listener a place. The mixed port itself stays free
  // and so does not move.
  for (int p = rig.mixedPort + 1; p <= rig.mixedPort + 10; ++p) held.push_back(std::make_unique<HeldPort>(p));
  for (int p = rig.applierPorts.fallbackFirst; p <= rig.applierPorts.fallbackLast; ++p)
    held.push_back(std::make_unique<HeldPort>(p));
  for (const auto& h : held) ASSERT_TRUE(h->held());
  // A nonzero value is published beforehand, so the 0 expected below proves that the old port was
  // actively withdrawn.
  rig.container->readNotifier(services::vuvaDarListenerPortProvider)->set(4242);
  const ClashConfig out = rig.await(rig.applier->resolvePorts(rig.patch()));
  EXPECT_TRUE(out.listeners.empty());
  EXPECT_EQ(rig.listenerPort(), 0);
  EXPECT_EQ(loggedCount("[WARNING] [PORT] No available port found for vuvadar-in listener"), 1u);
  EXPECT_EQ(loggedCount("httplib-in"), 0u);
}

TEST_F(ApplierTest, PortsAreResolvedAndSavedOnlyWhileStopped) {
  // Lets pending writes finish first, so that they are not counted as writes of the resolving.
  rig.settle();
  // Counts anew at each call; the tests compare snapshots before and after a step.
  const auto writes = [&] { return rig.writesTo("qirvo_persist.config").size(); };
  const std::size_t before = writes();
  const ClashConfig first = rig.await(rig.applier->resolvePortsIfStopped(rig.patch()));
  rig.settle();
  EXPECT_EQ(first.vuvadarInPort(), rig.mixedPort + 1);
  EXPECT_EQ(rig.patch(), first) << "the moved patch is stored";
  const std::size_t saved = writes();
  EXPECT_GT(saved, before) << "and written at once";

  // The stored patch already holds the listener on its free port, so resolving gives an equal
  // patch and no further write.
  rig.await(rig.applier->resolvePortsIfStopped(rig.patch()));
  rig.settle();
  EXPECT_EQ(writes(), saved) << "nothing moved: nothing saved";

  // With the core stopped this taken port would move, as an earlier test shows. That it stays the
  // same below is therefore due to the running phase.
  HeldPort taken(rig.mixedPort);
  rig.runtime()->setVpnPhase(state::VpnPhase::running);
  const ClashConfig running = rig.await(rig.applier->resolvePortsIfStopped(rig.patch()));
  rig.settle();
  EXPECT_EQ(running.mixedPort.value, rig.mixedPort) << "a running core owns its ports";
  EXPECT_EQ(writes(), saved);
}

// The update sent to the core carries the TUN state that can take effect, which is the wish in the
// patch combined with administrator rights.
TEST_F(ApplierTest, UpdateParamsWaitForInitAndCarryTheEffectiveTun) {
  // Before initialisation the call ends normally and sends nothing, so the first request counted
  // below belongs to the second call.
  rig.runtime()->setIsInit(false);
  rig.await(rig.applier->applyUpdateParams());
  EXPECT_EQ(rig.sent("updateConfig"), 0);

  rig.runtime()->setIsInit(true);
  rig.editPatch([](ClashConfig& c) { c.tun.enable = true; });
  rig.adminOwned = false;
  rig.await(rig.applier->applyUpdateParams());
  ASSERT_EQ(rig.sent("updateConfig"), 1);
  EXPECT_EQ(rig.lastData("updateConfig")["tun"]["enable"], false) << "TUN without administrator rights is off";
  EXPECT_EQ(rig.lastData("updateConfig")["mixed-port"], rig.mixedPort);
  EXPECT_EQ(rig.patch().vuvadarInPort(), rig.mixedPort + 1) << "the stopped core's ports were resolved first";

  // The patch is not edited between the two calls. That TUN now goes out as enabled shows that the
  // earlier denial changed the sent parameters and left the stored wish alone.
  rig.adminOwned = true;
  rig.await(rig.applier->applyUpdateParams());
  EXPECT_EQ(rig.lastData("updateConfig")["tun"]["enable"], true);

  // Rights are present here, yet a patch with TUN off stays off: having the rights does not switch
  // it on.
  const ClashConfig tunOff = rig.await(rig.applier->applyEffectiveTun(rig.patch().copyWith([](ClashConfig& c) {
    c.tun.enable = false;
  })));
  EXPECT_FALSE(tunOff.tun.enable);
  rig.adminOwned = false;
  const ClashConfig denied = rig.await(rig.applier->applyEffectiveTun(rig.patch()));
  EXPECT_FALSE(denied.tun.enable);
  EXPECT_EQ(denied.tun.device, rig.patch().tun.device) << "only the switch changes";
}

proxies::Group group(std::string name, state::GroupType type) {
  proxies::Group g;
  g.name = std::move(name);
  g.type = type;
  return g;
}

TEST_F(ApplierTest, TheModeSwitchCarriesTheChoiceIntoAndOutOfGlobal) {
  auto selection = rig.container->read(proxies::proxySelectionServiceProvider);
  // An absent entry gets its own text, so a group without a choice cannot be mistaken for one
  // holding an empty name.
  const auto selected = [&](const std::string& g) {
    const std::string* p = selection->selectedMap().find(g);
    return p ? *p : std::string("<none>");
  };
  const auto withGroups = [&](std::vector<proxies::Group> groups) {
    rig.runtime()->setGroups(records::List<proxies::Group>(groups));
  };
  // The order matters. GLOBAL comes first and is a selector but must be passed over, and Auto is
  // of another type, so PROXY is the first group that can take a choice back from global.
  withGroups({group("GLOBAL", state::GroupType::Selector), group("Auto", state::GroupType::URLTest),
              group("PROXY", state::GroupType::Selector), group("Other", state::GroupType::Selector)});

  // The same mode: nothing at all.
  rig.await(rig.applier->setMode(state::Mode::rule));
  EXPECT_EQ(rig.sent("closeConnections"), 0);

  // Into global with a remembered group: its choice.
  rig.await(selection->setSelected("Other", "jp-1"));
  // A competing choice: GLOBAL must take jp-1 from the remembered group Other, although PROXY
  // stands earlier in the list.
  rig.await(selection->setSelected("PROXY", "hk-1"));
  rig.await(selection->setCurrentGroupName(std::string("Other")));
  rig.await(rig.applier->setMode(state::Mode::global));
  EXPECT_EQ(selected("GLOBAL"), "jp-1");
  EXPECT_EQ(selection->currentGroupName(), std::optional<std::string>("GLOBAL"));
  EXPECT_EQ(rig.patch().mode, state::Mode::global);
  // Polled because the request may arrive after setMode has finished; a direct check here could
  // run too early.
  EXPECT_TRUE(qirvo::test::spinUntil([&] { return rig.sent("closeConnections") == 1; }));

  // Out of global: back to the first selector group, not the remembered one.
  rig.await(selection->setSelected("GLOBAL", "us-1"));
  rig.await(rig.applier->setMode(state::Mode::direct));
  EXPECT_EQ(selected("PROXY"), "us-1");
  // The remembered group before global was Other, yet its old choice stays, because us-1 went to
  // PROXY.
  EXPECT_EQ(selected("Other"), "jp-1");
  EXPECT_EQ(selection->currentGroupName(), std::optional<std::string>("PROXY"));
  EXPECT_EQ(rig.patch().mode, state::Mode::direct);

  // Into global without a remembered group's choice nor one for the first
  // selector group: GLOBAL is not written, the remembered group still becomes it.
  rig.await(selection->clearAll());
  // GLOBAL is given a value of its own so that an unwanted write, even of an empty choice, would
  // be visible.
  rig.await(selection->setSelected("GLOBAL", "kept"));
  rig.await(rig.applier->setMode(state::Mode::global));
  EXPECT_EQ(selected("GLOBAL"), "kept");
  EXPECT_EQ(selection->currentGroupName(), std::optional<std::string>("GLOBAL"));

  // Out of global with no selector group but GLOBAL: nothing carried back.
  withGroups({group("GLOBAL", state::GroupType::Selector), group("Auto", state::GroupType::URLTest)});
  rig.await(rig.applier->setMode(state::Mode::rule));
  EXPECT_EQ(selected("Auto"), "<none>");
  // With no group to return to, the current name stays GLOBAL even though the mode itself still
  // changes to rule.
  EXPECT_EQ(selection->currentGroupName(), std::optional<std::string>("GLOBAL"));
  EXPECT_EQ(rig.patch().mode, state::Mode::rule);
}

// The readiness probe failing: the text is pushed again rather than trusted.
TEST(ApplierReadiness, AThrowingProbeLeadsToAPush) {
  // The buffer outlives single tests, so it is emptied to make the count of one warning at the end
  // belong to this test.
  shell::viewerLogBuffer().clear();
  async::FakeTime time;
  qirvo::test::ScriptedCoreClient client{time};
  int setups = 0;
  bool probeFails = false;
  client.answer = [&](core::ActionMethod m, const core::Json&) -> core::CoreReply {
    // The exchange clears the flag as it reads it, so one probe throws and later ones are answered
    // as usual.
    if (m == core::ActionMethod::getIsInit && std::exchange(probeFails, false)) throw std::runtime_error("Core IPC failed");
    if (m == core::ActionMethod::setupConfig) {
      ++setups;
      return core::Json("");
    }
    // Other requests, the readiness probe among them, are answered with true, so the core counts
    // as initialised unless the probe is told to fail.
    return core::Json(true);
  };
  FileGeo geo(std::filesystem::temp_directory_path());
  core::CoreController controller(client, geo,
                                  {.homeDir = [] { return QStringLiteral("/tmp"); },
                                   .setupParams = [] { return core::SetupParams{}; },
                                   .cpuProfileEnabled = [] { return false; },
                                   .logImportant = {},
                                   .recordError = {},
                                   .addRuntimeLog = {}});
  auto container = qirvo::test::makeCoreStateContainer();
  CoreControllerConfigApplier applier(
      *container, controller, nullptr,
      {.refreshGroups = []() -> QCoro::Task<void> { co_return; },
       .refreshProviders = []() -> QCoro::Task<void> { co_return; },
       .refreshProxyMode = [](std::optional<bool>, std::optional<bool>) -> QCoro::Task<core::ProxyModeState> {
         co_return core::ProxyModeState{};
       }});
  waitOrThrow(applier.applyConfig("{}", true, true));
  ASSERT_EQ(setups, 1);
  // The second push has the same text and the skip flag, so with a working probe it would be
  // skipped and the count would stay at 1. The failed probe leaves the core's state unknown, and
  // the applier then sends the text and logs a warning.
  probeFails = true;
  waitOrThrow(applier.applyConfig("{}", true, true));
  EXPECT_EQ(setups, 2);
  EXPECT_EQ(loggedCount("[WARNING] [CONFIG] 检查当前 core 配置就绪状态失败，将重新应用配置: "), 1u);
}

}  // namespace
}  // namespace qirvo::config::test
