// The start-up sequence over recording services: the order of its steps and
// phases, the ways it ends early, its error handler, the apply with its
// fallback and background refresh, automatic connection, the update badge,
// the TUN message, the followers and the deep links.
#include <gtest/gtest.h>

#include "tests/app/shell/init/initializer_rig.h"

namespace qirvo::shell {
namespace {

using namespace std::chrono_literals;
using state::InitPhase;
using Rig = test::InitializerRig;

// "force silence", "" for a plain apply.
std::string flags(const config::ApplyConfigFlags& f) {
  // Joins the names of the set flags in the fixed order of the list below, so a whole flag set
  // compares as one string: forceUpdate and silence give "force silence", whichever was set first.
  std::string out;
  // The first entry spells out std::pair because the element type of the list is deduced from it;
  // the bare braces after it convert to that type. The space goes in only once out holds a name,
  // so no flags give an empty string.
  for (auto [on, name] : {std::pair{f.forceUpdate, "force"}, {f.keepPorts, "keepPorts"}, {f.silence, "silence"},
                          {f.skipIfConfigUnchanged, "skip"}})
    if (on) out += (out.empty() ? "" : " ") + std::string(name);
  return out;
}

// Each TEST_F gets a new fixture and with it a new rig. Loops inside one test keep the same rig,
// which is why they replace the services or clear the window calls and the log between cases.
class AppInitializerTest : public ::testing::Test, public Rig {};

// Compares the whole call list and the whole phase list for equality, so an added, dropped or
// moved step fails here even if the run still completes. A step added to the sequence on purpose
// has to be entered at its place in the expected list.
TEST_F(AppInitializerTest, ANormalRunTakesTheStepsAndPhasesInOrder) {
  services->publishOnStart = synced();
  make();
  runToEnd();
  const std::vector<std::string> expected{
      "healthCheck", "updateTray(force)", "repairPreferences", "refreshRunState", "startRemoteConfig",
      "handFullLogoutToAuth", "initAuthOnStartup", "configureUpdatableAssets(off, )", "connectCore",
      "refreshRunState(tasks)", "bindLoginCallback", "bindVpnToggle", "listenAppLinks"};
  EXPECT_EQ(services->calls, expected);
  EXPECT_EQ(phases, (std::vector<InitPhase>{InitPhase::syncingData, InitPhase::loadingConfig, InitPhase::connectingCore,
                                            InitPhase::initializingCore, InitPhase::applyingConfig,
                                            InitPhase::completed}));
  EXPECT_TRUE(app().isInit);
  EXPECT_EQ(app().startupErrorMessage, std::nullopt);
  EXPECT_TRUE(container->read(services::remoteConfigStateStoreProvider).isRemoteSynced)
      << "the published state reaches the store";
  ASSERT_EQ(apply->applyCalls.size(), 1u);
  EXPECT_EQ(detector->calls, 1);
  EXPECT_EQ(notices->shown.size(), 1u);
  // The auto-launch wish is passed on even when it is off: one entry, false, because this test
  // leaves the settings as make() gives them.
  EXPECT_EQ(autoLaunch->wanted, std::vector<bool>{false});
  EXPECT_FALSE(initializer->running());
}

// The closed gate parks the first run inside connectCore, so the second call surely meets a run in
// flight. Without the gate the first run could be over before the second begins, and the second
// would then be a legitimate full run.
TEST_F(AppInitializerTest, ARunDuringARunIsIgnoredWithAWarning) {
  make();
  services->connectGate.close();
  auto first = qirvo::test::startProbe(initializer->run(screen));
  // connectCore is recorded before it waits at the gate, so a count of one means the first run has
  // arrived there and is being held.
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return services->count("connectCore") == 1; }));
  auto second = qirvo::test::startProbe(initializer->run(screen));
  EXPECT_TRUE(second.done()) << "the second call does not wait for the first";
  EXPECT_TRUE(logged("run() re-entry ignored (already in flight)"));
  services->connectGate.open();
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return first.done(); }));
  // Counts of one show that the ignored call took no step at all, neither the first one nor the
  // one the first run was held in.
  EXPECT_EQ(services->count("healthCheck"), 1);
  EXPECT_EQ(services->count("connectCore"), 1);

  runToEnd();  // a later run is a full run again
  EXPECT_EQ(services->count("connectCore"), 2);
}

// One course of the DNS check. pending holds the answers to "is a restore pending?" in the order
// they are asked, ready tells whether the core can be used for the reconcile, and goesOn tells
// whether the run continues past the check.
struct DnsCase {
  const char* name;
  std::deque<bool> pending;
  bool ready;
  bool goesOn;
  std::vector<InitPhase> phasesBeforeSync;
};

// The first answer decides whether recovery is entered, the second whether it worked. With {true,
// false} the run enters recoveringDns, reconciles, asks again, gets false and goes on to
// syncingData. With {true} and a core that is not ready it ends without a reconcile, so no second
// answer is needed.
TEST_F(AppInitializerTest, APendingDnsRestoreIsRecoveredOrEndsTheRun) {
  const std::vector<DnsCase> cases{
      {"nothing pending", {false}, true, true, {}},
      {"fixed by the reconcile", {true, false}, true, true, {InitPhase::recoveringDns}},
      {"still pending", {true, true}, true, false, {InitPhase::recoveringDns}},
      {"core not ready", {true}, false, false, {InitPhase::recoveringDns}},
  };
  for (const DnsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // New services start with no recorded calls, so the counts below belong to this case alone.
    // The window calls and the log outlive a case and are cleared by hand. All of this comes
    // before make(), which builds the initializer over the current services.
    services = std::make_shared<test::RecordingServices>();
    services->dnsManager = true;
    services->pendingAnswers = c.pending;
    services->dnsReady = c.ready;
    windows->calls.clear();
    viewerLogBuffer().clear();
    make();
    runToEnd();
    if (c.goesOn) {
      // A run that goes on passes through the same six phases as a normal one; recovery merely
      // puts recoveringDns in front of them.
      std::vector<InitPhase> expected = c.phasesBeforeSync;
      expected.insert(expected.end(), {InitPhase::syncingData, InitPhase::loadingConfig, InitPhase::connectingCore,
                                       InitPhase::initializingCore, InitPhase::applyingConfig, InitPhase::completed});
      EXPECT_EQ(phases, expected);
      EXPECT_TRUE(app().isInit);
    } else {
      EXPECT_EQ(phases, c.phasesBeforeSync) << "no phase after the DNS check";
      EXPECT_FALSE(app().isInit);
      EXPECT_EQ(services->count("connectCore"), 0);
      // A run that ends early still brings up the window, so the user is not left with a hidden
      // application that never finished starting.
      EXPECT_TRUE(windowShown());
      EXPECT_FALSE(initializer->running());
    }
    // A reconcile needs both a ready core and a pending restore. c.pending is the case's own copy,
    // so front() is still the first answer after the run has used up the one given to the
    // services.
    EXPECT_EQ(services->count("reconcileDns"), c.ready && c.pending.front() ? 1 : 0);
  }
}

// Covers both ends of the log format: with no failure details each part reads null, and with
// details the address lists appear in brackets, separated by a comma and a space. The message for
// the user is compared with the formatter's own output, so rewording the formatter does not break
// this test.
TEST_F(AppInitializerTest, AStillPendingRestoreLogsEveryPartAndSetsTheRestoreMessage) {
  services->dnsManager = true;
  services->pendingAnswers = {true, true};
  make();
  runToEnd();
  EXPECT_TRUE(logged("[DNS] macOS startup DNS recovery still pending: service=null current=null target=null error=null "
                     "exitCode=null"));
  EXPECT_EQ(app().startupErrorMessage, network::formatDnsRecoveryFailure(std::nullopt).toStdString());

  // The second run uses the same container and asks twice again, so both answers are supplied
  // anew. Clearing the log keeps the first run's line from satisfying the check below.
  viewerLogBuffer().clear();
  services->pendingAnswers = {true, true};
  services->dnsFailure = network::MacDnsRestoreFailure{.serviceName = QStringLiteral("Wi-Fi"),
                                                       .currentDns = {QStringLiteral("10.0.0.1")},
                                                       .targetDns = {QStringLiteral("1.1.1.1"), QStringLiteral("8.8.8.8")},
                                                       .error = QStringLiteral("denied"),
                                                       .exitCode = 4,
                                                       .stderrText = std::nullopt};
  runToEnd();
  EXPECT_TRUE(logged("service=Wi-Fi current=[10.0.0.1] target=[1.1.1.1, 8.8.8.8] error=denied exitCode=4"));
  EXPECT_EQ(app().startupErrorMessage, network::formatDnsRecoveryFailure(services->dnsFailure).toStdString());
}

// autoRun is switched on so that the missing start can be put down to the missing sign-in and not
// to the setting. A single apply without flags also means that neither the forced retry nor the
// background refresh took place.
TEST_F(AppInitializerTest, NotSignedInAppliesOnceWithoutAskingForTheStoredProfile) {
  services->loggedIn = false;
  make();
  // Settings are values: with() returns a copy with one member changed, and the result has to be
  // assigned back. The edit comes after make() because it acts on the configuration in the new
  // container, and before the run that reads it.
  editConfig([](state::Config& c) { c.appSetting = c.appSetting.with(&state::AppSettingProps::autoRun, true); });
  runToEnd();
  EXPECT_TRUE(subscriptions->calls.empty()) << "hasLocal is not asked";
  ASSERT_EQ(apply->applyCalls.size(), 1u);
  EXPECT_EQ(flags(apply->applyCalls[0]), "");
  EXPECT_EQ(services->count("requestStart"), 0);
  EXPECT_EQ(app().initPhase, InitPhase::completed);
}

struct ApplyCase {
  const char* name;
  bool stored;                  // a subscription is stored locally
  std::vector<bool> answers;    // what the applies answer, in order
  int foregroundApplies;        // applies before the run ends
  bool applied;
  bool backgroundRefresh;
};

// With a stored profile the first apply is plain. If it answers false, a forced one follows in the
// foreground; if it answers true, the forced and silent one follows in the background. The two
// never occur together, so {false, true} gives "" and "force" while {true, true} gives "" and
// "force silence". Without a stored profile one failed apply ends the matter.
TEST_F(AppInitializerTest, AFailedLocalApplyIsRetriedWithTheBackendAndASuccessfulOneRefreshesLater) {
  const std::vector<ApplyCase> cases{
      {"local ok", true, {true, true}, 1, true, true},
      {"local fails, forced ok", true, {false, true}, 2, true, false},
      {"local fails, forced fails", true, {false, false}, 2, false, false},
      {"no stored profile fails", false, {false}, 1, false, false},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    viewerLogBuffer().clear();
    apply = std::make_shared<qirvo::test::RecordingConfigApplyService>();
    // The queue is held by a shared pointer so that every copy of the callback takes from the same
    // answers.
    auto answers = std::make_shared<std::deque<bool>>(c.answers.begin(), c.answers.end());
    apply->onRun = [answers](const config::ApplyRunOptions&) -> QCoro::Task<bool> {
      // An apply beyond the listed answers gets true instead of reading an empty queue, so a
      // surplus apply shows up as a wrong call count below.
      const bool a = answers->empty() ? true : answers->front();
      if (!answers->empty()) answers->pop_front();
      co_return a;
    };
    subscriptions->stored = c.stored ? std::optional(qirvo::test::FakeSubscriptionService::withContent("p")) : std::nullopt;
    make();
    runToEnd();
    const auto& calls = apply->applyCalls;
    // Asserted rather than expected, because the checks below index into the calls. The background
    // refresh is counted too, so runToEnd() must not return before it has been made.
    ASSERT_EQ(static_cast<int>(calls.size()), c.foregroundApplies + (c.backgroundRefresh ? 1 : 0));
    EXPECT_EQ(flags(calls[0]), "");
    if (c.foregroundApplies == 2) {
      EXPECT_TRUE(logged("本地订阅配置应用失败，尝试远程刷新后重新应用"));
      EXPECT_EQ(flags(calls[1]), "force");
    }
    if (c.backgroundRefresh) { EXPECT_EQ(flags(calls.back()), "force silence"); }
    EXPECT_EQ(logged("配置应用失败，跳过后续步骤"), !c.applied);
    EXPECT_EQ(app().initPhase, InitPhase::completed);
    EXPECT_TRUE(app().isInit) << "isInit is set whatever the apply gave";
  }
}

// The exception is raised by both applies. The first is caught and treated like a false answer,
// which leads to the forced retry; the second is caught as well and leaves the run with a failed
// apply. Each attempt has its own log text, so the two lines prove that both were made.
TEST_F(AppInitializerTest, ApplyErrorsAreLoggedAndCountAsFailures) {
  subscriptions->stored = qirvo::test::FakeSubscriptionService::withContent("p");
  apply->failure = std::make_exception_ptr(std::runtime_error("parse failed"));
  make();
  runToEnd();
  EXPECT_TRUE(logged("本地订阅配置应用异常: parse failed"));
  EXPECT_TRUE(logged("远程订阅配置应用异常: parse failed"));
  EXPECT_TRUE(logged("配置应用失败，跳过后续步骤"));
  EXPECT_EQ(app().startupErrorMessage, std::nullopt) << "a failed apply is no error of the run";
}

TEST_F(AppInitializerTest, TheBackgroundRefreshStopsTheVpnWhenItSignedTheUserOut) {
  subscriptions->stored = qirvo::test::FakeSubscriptionService::withContent("p");
  // Force together with silence singles out the background refresh: the first apply has no flags
  // and the foreground retry has force alone. The sign-out therefore happens after the run has
  // applied its configuration, during the refresh.
  apply->onRun = [this](const config::ApplyRunOptions& o) -> QCoro::Task<bool> {
    if (o.forceUpdate && o.silence) services->loggedIn = false;  // the backend rejected the token
    co_return true;
  };
  make();
  runToEnd();
  EXPECT_TRUE(logged("后台刷新订阅配置触发登出，停止 VPN"));
  EXPECT_EQ(services->count("stopVpn"), 1);

  // Still signed in, or refused: no stop.
  services->calls.clear();
  // The first half left the user signed out. Without signing in again the second run would take
  // the path that has no background refresh, and the missing stop would prove nothing.
  services->loggedIn = true;
  apply->onRun = [](const config::ApplyRunOptions& o) -> QCoro::Task<bool> { co_return !(o.forceUpdate && o.silence); };
  runToEnd();
  EXPECT_TRUE(logged("后台刷新订阅配置失败"));
  EXPECT_EQ(services->count("stopVpn"), 0);
}

struct AutoRunCase {
  bool autoRun;
  bool loggedIn;
  state::VpnPhase phase;
  int starts;
};

// Three conditions must hold together: the setting, the sign-in and a stopped VPN. Each row after
// the first breaks one of them. A VPN that is still starting counts as already on, so a second
// start is not requested.
TEST_F(AppInitializerTest, AutoRunStartsAStoppedVpnForASignedInUserOnly) {
  const std::vector<AutoRunCase> cases{
      {true, true, state::VpnPhase::stopped, 1},
      {true, true, state::VpnPhase::running, 0},
      {true, true, state::VpnPhase::starting, 0},
      {false, true, state::VpnPhase::stopped, 0},
      {true, false, state::VpnPhase::stopped, 0},
  };
  for (const AutoRunCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "autoRun=" << c.autoRun << " loggedIn=" << c.loggedIn
                                    << " phase=" << static_cast<int>(c.phase));
    services = std::make_shared<test::RecordingServices>();
    services->loggedIn = c.loggedIn;
    services->phaseAfterRefresh = c.phase;
    make();
    editConfig([&](state::Config& cfg) { cfg.appSetting = cfg.appSetting.with(&state::AppSettingProps::autoRun, c.autoRun); });
    runToEnd();
    EXPECT_EQ(services->count("requestStart"), c.starts);
    EXPECT_EQ(services->count("refreshRunState(tasks)"), 1) << "the run state is refreshed with its tasks first";
  }
}

TEST_F(AppInitializerTest, AnUpdateThatIsNotForcedSetsTheBadgeAfterTheRun) {
  state::RemoteConfigState remote = synced();
  remote.updateInfo = state::UpdateInfo{.hasUpdate = true, .forceUpdate = false, .promptUpdate = false,
                                        .latestVersion = "9.0.0", .releaseNotes = ""};
  services->publishOnStart = remote;
  bool badge = false;
  auto watchBadge = [&] {
    // Immediate delivery reports the current value at once. After the second make() this is what
    // sets badge back to false; without it the true from the first half would linger and the last
    // check would fail.
    return container->listen(state::showUpdateBadgeProvider, [&](const bool*, const bool& on) { badge = on; },
                             state::ListenOptions::immediately());
  };
  make();
  auto sub = watchBadge();
  runToEnd();
  EXPECT_TRUE(badge);

  // A failed apply skips the badge.
  apply->answer = false;
  // The subscription belongs to the container that the next make() replaces, so it is dropped
  // first and taken again on the new one.
  sub = state::ProviderSubscription();
  make();
  sub = watchBadge();
  runToEnd();
  EXPECT_FALSE(badge);
}

// The run is started through a probe because it does not end while the dialog is open; runToEnd()
// would wait in vain. Settling after the dialog appears gives a run that wrongly goes on the
// chance to show itself before the checks.
TEST_F(AppInitializerTest, AForcedUpdateHoldsTheRunAtTheUpdateStep) {
  state::RemoteConfigState remote = synced();
  remote.updateInfo = state::UpdateInfo{.hasUpdate = true, .forceUpdate = true, .promptUpdate = false,
                                        .latestVersion = "9.0.0", .releaseNotes = ""};
  services->publishOnStart = remote;
  make();
  auto p = qirvo::test::startProbe(initializer->run(screen));
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return !presenter->dialogs.empty(); }));
  settle();
  EXPECT_FALSE(p.done());
  EXPECT_EQ(services->count("configureUpdatableAssets(off, )"), 0) << "step 12 waits for the dialog";
  EXPECT_FALSE(container->read(state::showUpdateBadgeProvider));
}

// Only the type of the exception differs between the halves. A StateError is swallowed and the run
// goes on to bind the links; a runtime_error reaches the error handler, which puts its text on a
// second line under the general message.
TEST_F(AppInitializerTest, ABadgeReadThatFailsWithAStateErrorIsIgnoredOtherErrorsFailTheRun) {
  make({services::updatePromptProvider.overrideWith(
      [](state::Ref&) -> services::UpdatePrompt { throw state::StateError("remote configuration missing"); })});
  runToEnd();
  EXPECT_EQ(app().initPhase, InitPhase::completed);
  EXPECT_TRUE(app().isInit);
  EXPECT_EQ(services->count("bindLoginCallback"), 1);

  make({services::updatePromptProvider.overrideWith(
      [](state::Ref&) -> services::UpdatePrompt { throw std::runtime_error("prompt broken"); })});
  runToEnd();
  EXPECT_FALSE(app().isInit);
  ASSERT_TRUE(app().startupErrorMessage);
  EXPECT_EQ(*app().startupErrorMessage, "应用初始化失败\nprompt broken");
}

TEST_F(AppInitializerTest, TunWithoutAdministratorRightsShowsTheMessageHalfASecondLater) {
  services->bannerAfterRefresh = true;
  make();
  editConfig([](state::Config& c) {
    c.clashConfigPatch = c.clashConfigPatch.with(&config::ClashConfig::tun, c.clashConfigPatch.tun.with(&config::Tun::enable, true));
  });
  runToEnd();
  EXPECT_TRUE(logged("[INIT] TUN enabled but no admin permission, applying without TUN"));
  EXPECT_TRUE(presenter->messages.empty());
  // Stopping one millisecond short and then adding that millisecond pins the delay exactly: a
  // timer that is shorter or longer than kTunMessageDelay fails one of the two checks.
  time->advance(kTunMessageDelay - 1ms);
  EXPECT_TRUE(presenter->messages.empty());
  time->advance(1ms);
  EXPECT_EQ(presenter->messages, std::vector<QString>{QStringLiteral("Admin permission not granted, TUN mode unavailable")});
}

// Both runs share one services object, so the count of one after the second run comes from that
// run alone. The clock is then moved a full second, past the message delay, so a message that had
// been scheduled would have appeared.
TEST_F(AppInitializerTest, TunOffOrGrantedShowsNothing) {
  make();
  runToEnd();  // TUN off: the proxy mode is not even asked
  EXPECT_EQ(services->count("refreshProxyMode"), 0);
  editConfig([](state::Config& c) {
    c.clashConfigPatch = c.clashConfigPatch.with(&config::ClashConfig::tun, c.clashConfigPatch.tun.with(&config::Tun::enable, true));
  });
  runToEnd();  // TUN on with rights: no banner
  EXPECT_EQ(services->count("refreshProxyMode"), 1);
  time->advance(1s);
  EXPECT_TRUE(presenter->messages.empty());
  EXPECT_FALSE(logged("TUN enabled but no admin permission"));
}

// A step that throws, named as the services record it, and the last phase set before that step.
// updateTray(force) comes before the first phase, hence pending; bindLoginCallback comes after the
// last, hence completed.
struct ThrowCase {
  const char* step;
  InitPhase phase;  // where the run stood
};

// The error handler leaves the phase alone, so it still tells how far the run came. The last case
// shows that completed does not by itself mean success: isInit is false and a message is set all
// the same.
TEST_F(AppInitializerTest, AnErrorInAStepFailsTheRunAndKeepsItsPhase) {
  const std::vector<ThrowCase> cases{
      {"updateTray(force)", InitPhase::pending},
      {"refreshRunState", InitPhase::syncingData},
      {"initAuthOnStartup", InitPhase::loadingConfig},
      {"connectCore", InitPhase::connectingCore},
      {"refreshRunState(tasks)", InitPhase::applyingConfig},
      {"bindLoginCallback", InitPhase::completed},
  };
  for (const ThrowCase& c : cases) {
    SCOPED_TRACE(c.step);
    viewerLogBuffer().clear();
    windows->calls.clear();
    services = std::make_shared<test::RecordingServices>();
    services->throwAt = c.step;
    make();
    // Set to true beforehand so that the false below proves that a failing run takes the flag
    // back, not merely that it was never set.
    container->readNotifier(state::runtimeAppStateProvider)->setIsInit(true);
    runToEnd();
    EXPECT_FALSE(app().isInit);
    ASSERT_TRUE(app().startupErrorMessage);
    EXPECT_EQ(*app().startupErrorMessage, "应用初始化失败\n" + std::string(c.step) + " failed");
    EXPECT_TRUE(logged("[INIT] App initialization failed: " + QString::fromLatin1(c.step) + " failed"));
    EXPECT_TRUE(windowShown());
    EXPECT_EQ(app().initPhase, c.phase);
    EXPECT_FALSE(initializer->running());
  }
}

// The retry runs on the same container and the same services. repairPreferences comes before
// connectCore, so the failed run counts for one of the two.
TEST_F(AppInitializerTest, ARetryClearsTheLastErrorAndRunsAgain) {
  services->throwAt = "connectCore";
  make();
  runToEnd();
  ASSERT_TRUE(app().startupErrorMessage);
  services->throwAt.clear();
  runToEnd();
  EXPECT_EQ(app().startupErrorMessage, std::nullopt);
  EXPECT_TRUE(app().isInit);
  EXPECT_EQ(services->count("repairPreferences"), 2) << "the launch settings are taken on every run";
}

// A false answer from connectCore is a plain early end and not an exception, so the error handler
// is not involved: the phase stays at connectingCore, nothing is applied and a later run is
// possible.
TEST_F(AppInitializerTest, ACoreThatCannotBePreparedEndsTheRunWithoutAnError) {
  services->connectResult = false;
  make();
  runToEnd();
  EXPECT_EQ(app().initPhase, InitPhase::connectingCore);
  EXPECT_TRUE(apply->applyCalls.empty());
  EXPECT_EQ(app().startupErrorMessage, std::nullopt) << "the core preparation writes its own message";
  EXPECT_FALSE(initializer->running());
}

TEST_F(AppInitializerTest, AFailedApplyStillCompletesBindsTheLinksAndChecksConflicts) {
  apply->answer = false;
  make();
  // With autoRun on, the missing start below is due to the failed apply and not to the setting.
  editConfig([](state::Config& c) { c.appSetting = c.appSetting.with(&state::AppSettingProps::autoRun, true); });
  runToEnd();
  EXPECT_TRUE(logged("[INIT] 配置应用失败，跳过后续步骤"));
  EXPECT_EQ(app().initPhase, InitPhase::completed);
  EXPECT_TRUE(app().isInit);
  EXPECT_EQ(services->count("bindLoginCallback"), 1);
  EXPECT_EQ(services->count("listenAppLinks"), 1);
  EXPECT_EQ(detector->calls, 1);
  EXPECT_EQ(services->count("refreshRunState(tasks)"), 0) << "no automatic connection";
  EXPECT_EQ(services->count("requestStart"), 0);
}

// The followers are built when they are first read and then kept by the container, so the second
// run adds nothing to the list. Their order is checked as well; a new follower has to be entered
// at its place.
TEST_F(AppInitializerTest, TheFollowersAreCreatedInOrderByTheFirstRunThatReachesThem) {
  services->connectResult = false;  // each run ends after the followers
  make();
  runToEnd();
  const std::vector<std::string> order{"crashReportConfigSyncProvider", "sensitiveEncryptSyncProvider",
                                       "httpdnsSyncProvider",           "assetUpdateRuntimeProvider",
                                       "antiLostInputsSyncProvider",    "memoryDumpAutoCaptureSyncProvider",
                                       "coreCpuProfileSyncProvider"};
  EXPECT_EQ(followersBuilt, order);
  runToEnd();
  EXPECT_EQ(followersBuilt, order) << "later runs only read them";
}

TEST_F(AppInitializerTest, DeepLinksAreBoundOnEveryRunAndTheInstallLinkDoesNothing) {
  make();
  runToEnd();
  runToEnd();
  EXPECT_EQ(services->count("bindLoginCallback"), 2);
  EXPECT_EQ(services->count("bindVpnToggle"), 2);
  EXPECT_EQ(services->count("listenAppLinks"), 2);
  ASSERT_TRUE(services->installConfig);
  // The two runs have applied already, so the check is for no further apply, not for none at all.
  // Settling lets work that the handler might have started come to light first.
  const auto appliesBefore = apply->applyCalls.size();
  (*services->installConfig)(QStringLiteral("https://example.test/config.yaml"));
  settle();
  EXPECT_EQ(apply->applyCalls.size(), appliesBefore);
  EXPECT_TRUE(presenter->messages.empty());
}

// The window stays hidden only if silent launch is on and the user is signed in; a signed-out user
// gets the window in either case. The auto-launch list keeps growing over the cases, so its last
// entry is the one that belongs to the current run.
TEST_F(AppInitializerTest, TheLaunchSettingsShowOrHideTheWindowAndRepairWithTheExit) {
  struct Case {
    bool silentLaunch;
    bool loggedIn;
    const char* expected;
  };
  for (const Case& c : {Case{false, true, "show"}, Case{true, false, "show"}, Case{true, true, "hide"},
                        Case{false, false, "show"}}) {
    SCOPED_TRACE(testing::Message() << "silent=" << c.silentLaunch << " loggedIn=" << c.loggedIn);
    windows->calls.clear();
    services = std::make_shared<test::RecordingServices>();
    services->loggedIn = c.loggedIn;
    make();
    editConfig([&](state::Config& cfg) {
      cfg.appSetting = cfg.appSetting.with(&state::AppSettingProps::silentLaunch, c.silentLaunch)
                           .with(&state::AppSettingProps::autoLaunch, true);
    });
    runToEnd();
    EXPECT_TRUE(windows->calls.contains(QString::fromLatin1(c.expected)));
    EXPECT_EQ(autoLaunch->wanted.back(), true);
  }
  // The handler comes from the services of the last case, which were new for that case, so the
  // exit count starts from zero.
  ASSERT_TRUE(services->onCorrupted_);
  auto p = qirvo::test::startProbe(services->onCorrupted_());
  EXPECT_TRUE(p.done());
  EXPECT_EQ(services->count("exitApp"), 1) << "a corrupted preference store quits through the exit";
}

// The run hands over the logout without calling it: the counter reads one after the single call
// made here.
TEST_F(AppInitializerTest, TheFullLogoutIsHandedToTheAuthService) {
  make();
  runToEnd();
  ASSERT_TRUE(services->fullLogout);
  auto p = qirvo::test::startProbe((*services->fullLogout)());
  EXPECT_TRUE(p.done());
  EXPECT_EQ(fullLogouts, 1);
}

}  // namespace
}  // namespace qirvo::shell
