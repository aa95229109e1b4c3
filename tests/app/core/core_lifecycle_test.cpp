// The core lifecycle over a scripted core whose process start the test holds,
// with fake time for the preload's minimum. TUN is off in these settings, so no
// installation or prompt is involved (the end-to-end test covers those).
#include <gtest/gtest.h>

#include <QCoroTask>

#include <deque>
#include <map>
#include <stdexcept>

#include "app/core/controller/core_controller.h"
#include "app/core/executor/core_executor.h"
#include "app/core/lifecycle/core_lifecycle_service.h"
#include "app/core/providers/core_setup_state.h"
#include "app/network/geo_init.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/state/async/fake_time.h"
#include "app/state/stores/settings_providers.h"
#include "tests/app/core/core_test_support.h"
#include "tests/app/state/derived/settings_fixture.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_core_lifecycle_seams.h"
#include "tests/support/fake_ui.h"

namespace qirvo::core {
namespace {

using namespace std::chrono_literals;
using network::GeoInitResult;
using state::CoreStatus;

// A process start the test ends: with a text, an error, or at once.
class HeldProcess : public CoreProcessControl {
 public:
  std::optional<async::Completer<QString>> start;  // held while set
  std::optional<std::string> throwText;
  int preloads = 0;
  bool ready = false;

  QCoro::Task<QString> preload() override {
    ++preloads;
    if (throwText) throw std::runtime_error(*throwText);
    if (start) co_return co_await start->future();
    ready = true;
    co_return QString();
  }
  QCoro::Task<> shutdown() override { co_return; }
  bool isReady() const override { return ready; }
};

class WritingGeo : public network::GeoDataPreparer {
 public:
  GeoInitResult result{true, {}, {}};
  QCoro::Task<GeoInitResult> initGeoData() override { co_return result; }
  QCoro::Task<GeoInitResult> initialize(QString, bool) override { co_return GeoInitResult{true, {}, {}}; }
};

std::unique_ptr<state::ProviderContainer> makeContainer(bool isService) {
  return std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
      state::configStoreProvider.overrideWith([] { return std::make_shared<test::MemoryConfigStore>(); }),
      state::proxySelectionStoreProvider.overrideWith([] { return std::make_shared<test::MemoryProxySelectionStore>(); }),
      state::runtimeAppStateProvider.overrideWith(
          [isService] { return std::make_shared<state::RuntimeAppState>(state::initialAppState(isService, 14)); })});
}

struct Rig {
  explicit Rig(bool isService = false) : container(makeContainer(isService)) {
    auto held = std::make_unique<HeldProcess>();
    process = held.get();
    controller = std::make_unique<CoreController>(
        client, geo,
        CoreController::Sources{.homeDir = [] { return QStringLiteral("/home/core"); },
                                .setupParams = [] { return SetupParams{}; },
                                .cpuProfileEnabled = [] { return false; },
                                .logImportant = {},
                                .recordError = {},
                                .addRuntimeLog = {}},
        std::move(held));
    CoreLifecycleService::Collaborators c;
    c.timers = &time;
    c.dnsManager = [this] { return withDns ? &dns : nullptr; };
    c.errorDialog = &dialog;
    service = std::make_unique<CoreLifecycleService>(*container, *controller, executor, c);
    client.answer = [this](ActionMethod m, const Json&) -> CoreReply {
      auto& q = replies[m];
      if (q.empty()) return std::nullopt;
      CoreReply r = q.front();
      q.pop_front();
      return r;
    };
  }

  state::AppState appState() { return container->read(state::runtimeAppStateProvider); }
  std::shared_ptr<state::RuntimeAppState> runtime() { return container->readNotifier(state::runtimeAppStateProvider); }
  int setupCount() { return container->readNotifier(coreSetupInProgressProvider)->count(); }
  bool setupFlag() { return container->read(coreSetupInProgressProvider); }
  int sentCount(ActionMethod m) const {
    int n = 0;
    for (const auto& s : client.sent) n += s.first == m;
    return n;
  }
  void scriptInit() {
    replies[ActionMethod::getIsInit] = {Json(false)};
    replies[ActionMethod::initClash] = {Json(true)};
    replies[ActionMethod::reloadGeoDatabases] = {Json(true)};
  }
  // Runs the task to its end, letting the preload minimum pass (a failed start
  // still waits it out, as both are awaited together).
  template <typename T>
  T await(QCoro::Task<T> task) {
    auto p = test::startProbe(std::move(task));
    time.advance(CoreLifecycleService::kPreloadMinimum);
    EXPECT_TRUE(test::spinUntil([&] { return p.done(); }));
    return p.value();
  }

  async::FakeTime time;
  std::unique_ptr<state::ProviderContainer> container;
  test::ScriptedCoreClient client{time};
  WritingGeo geo;
  HeldProcess* process = nullptr;
  std::unique_ptr<CoreController> controller;
  CoreExecutor executor;
  test::RecordingDnsReconciler dns;
  bool withDns = true;
  test::RecordingCoreErrorDialog dialog;
  std::unique_ptr<CoreLifecycleService> service;
  std::map<ActionMethod, std::deque<CoreReply>> replies;
};

bool logged(const QString& text) {
  for (const auto& l : shell::viewerLogBuffer().lines())
    if (l.contains(text)) return true;
  return false;
}

TEST(CoreLifecycle, PreloadWaitsTheMinimumBesideTheStart) {
  Rig rig;
  rig.process->start.emplace();
  auto p = test::startProbe(rig.service->preload(true));
  rig.time.advance(0ms);
  EXPECT_EQ(rig.appState().coreStatus, CoreStatus::connecting);
  rig.process->start->complete(QString());
  rig.time.advance(299ms);
  EXPECT_FALSE(p.done()) << "started, but the minimum is not over";
  rig.time.advance(1ms);
  ASSERT_TRUE(test::spinUntil([&] { return p.done(); }));
  EXPECT_TRUE(p.value().isOk());
  EXPECT_EQ(rig.appState().coreStatus, CoreStatus::connected);
  EXPECT_EQ(rig.appState().startupErrorMessage, std::nullopt);

  // A start slower than the minimum ends with the start.
  rig.process->start.emplace();
  auto slow = test::startProbe(rig.service->preload(true));
  rig.time.advance(500ms);
  EXPECT_FALSE(slow.done());
  rig.process->start->complete(QString());
  ASSERT_TRUE(test::spinUntil([&] { return slow.done(); }));
}

TEST(CoreLifecycle, NoMinimumInServiceModeOrWhenNotAsked) {
  for (const auto& [isService, waitMinimum] : {std::pair{true, true}, std::pair{false, false}}) {
    SCOPED_TRACE(isService);
    Rig rig(isService);
    auto p = test::startProbe(rig.service->preload(waitMinimum));
    ASSERT_TRUE(test::spinUntil([&] { return p.done(); }));
    EXPECT_TRUE(p.value().isOk());
    EXPECT_EQ(rig.time.pendingTimerCount(), 0u);
  }
}

TEST(CoreLifecycle, FailedStartsAreResultsAndDisconnect) {
  {
    Rig rig;
    rig.process->start.emplace();
    auto p = test::startProbe(rig.service->preload(false));
    rig.process->start->complete(QStringLiteral("port busy"));
    ASSERT_TRUE(test::spinUntil([&] { return p.done(); }));
    EXPECT_EQ(p.value(), CorePreloadResult::failed("port busy"));
    EXPECT_EQ(rig.appState().coreStatus, CoreStatus::disconnected);
    EXPECT_EQ(rig.appState().startupErrorMessage, std::optional<std::string>("port busy"));
  }
  {
    Rig rig;
    shell::viewerLogBuffer().clear();
    rig.process->throwText = "Core process exited during startup";
    const CorePreloadResult r = rig.await(rig.service->preload(true));
    EXPECT_EQ(r, CorePreloadResult::failed("Core process exited during startup"));
    EXPECT_EQ(rig.appState().coreStatus, CoreStatus::disconnected);
    EXPECT_TRUE(logged("Core preload failed: "));
    EXPECT_EQ(r.toString(), "CorePreloadResult(status: _PreloadStatus.failed, message: Core process exited during startup)");
    EXPECT_EQ(CorePreloadResult::ok().toString(), "CorePreloadResult(status: _PreloadStatus.ok, message: null)");
  }
}

TEST(CoreLifecycle, SilentReconnectLeavesAConnectingOrConnectedCoreAlone) {
  for (const CoreStatus status : {CoreStatus::connecting, CoreStatus::connected}) {
    Rig rig;
    rig.runtime()->setCoreStatus(status);
    EXPECT_EQ(rig.await(rig.service->silentReconnect()), SilentReconnectOutcome::recovered);
    EXPECT_EQ(rig.await(rig.service->reconnectIfDisconnected()), SilentReconnectOutcome::recovered);
    EXPECT_TRUE(rig.client.sent.empty());
    EXPECT_EQ(rig.process->preloads, 0);
    EXPECT_EQ(rig.executor.sequence(), 0) << "no executor operation";
  }
}

TEST(CoreLifecycle, SilentReconnectHoldsTheSetUpFlagOnEveryPath) {
  // Recovered.
  {
    Rig rig;
    rig.runtime()->setCoreStatus(CoreStatus::disconnected);
    rig.runtime()->setUserDisconnected(true);
    rig.scriptInit();
    rig.process->start.emplace();
    auto p = test::startProbe(rig.service->reconnectIfDisconnected());
    ASSERT_TRUE(test::spinUntil([&] { return rig.process->preloads == 1; }));
    EXPECT_TRUE(rig.setupFlag());
    EXPECT_TRUE(rig.executor.isBusy()) << "runs as an executor operation";
    rig.process->start->complete(QString());
    ASSERT_TRUE(test::spinUntil([&] { return p.done(); }));
    EXPECT_EQ(p.value(), SilentReconnectOutcome::recovered);
    EXPECT_FALSE(rig.appState().isUserDisconnected);
    EXPECT_EQ(rig.sentCount(ActionMethod::initClash), 1);
    EXPECT_EQ(rig.setupCount(), 0);
    EXPECT_FALSE(rig.setupFlag());
  }
  // Failed at the preload, failed at the set-up, and an error.
  struct Row {
    const char* name;
    std::function<void(Rig&)> arrange;
  };
  const Row rows[] = {
      {"preload", [](Rig& r) { r.process->start.emplace(); r.process->start->complete(QStringLiteral("no")); }},
      {"setup", [](Rig& r) {
         r.replies[ActionMethod::getIsInit] = {Json(false)};
         r.replies[ActionMethod::initClash] = {Json(false)};
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.runtime()->setCoreStatus(CoreStatus::disconnected);
    row.arrange(rig);
    shell::viewerLogBuffer().clear();
    EXPECT_EQ(rig.await(rig.service->silentReconnect()), SilentReconnectOutcome::failed);
    EXPECT_EQ(logged("Silent reconnect failed at preload: no"), std::string(row.name) == "preload");
    EXPECT_EQ(rig.setupCount(), 0);
  }
}

TEST(CoreLifecycle, SetupOfAnInitialisedCoreSendsNoInitYetWaitsForTheDnsManager) {
  Rig rig;
  rig.replies[ActionMethod::getIsInit] = {Json(true)};
  rig.dns.gate.emplace();
  auto p = test::startProbe(rig.service->setupCore());
  ASSERT_TRUE(test::spinUntil([&] { return rig.dns.started == 1; }));
  rig.time.advance(0ms);
  EXPECT_FALSE(p.done()) << "waits for the reconciliation";
  rig.dns.gate->complete();
  ASSERT_TRUE(test::spinUntil([&] { return p.done(); }));
  EXPECT_EQ(p.value(), CoreSetupResult::ok());
  EXPECT_EQ(rig.sentCount(ActionMethod::initClash), 0);

  // Without a DNS manager the set-up is done once the core is initialised.
  rig.withDns = false;
  rig.scriptInit();
  EXPECT_TRUE(rig.await(rig.service->setupCoreOk()));
  EXPECT_EQ(rig.sentCount(ActionMethod::initClash), 1);
  EXPECT_EQ(rig.dns.started, 1);
}

TEST(CoreLifecycle, InitFailureDisconnectsAndShowsTheDialogOnlyForGeoWithAMountedContext) {
  const struct {
    const char* name;
    bool geoFails;
    bool hasContext;
    bool mounted;
    bool dialog;
  } rows[] = {
      {"geo, mounted", true, true, true, true},
      {"geo, unmounted", true, true, false, false},
      {"geo, no context", true, false, false, false},
      {"core, mounted", false, true, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.replies[ActionMethod::getIsInit] = {Json(false)};
    if (row.geoFails) rig.geo.result = {false, {"GEOIP.metadb missing"}, {}};
    else rig.replies[ActionMethod::initClash] = {Json(false)};
    auto context = std::make_shared<test::FakeViewContext>();
    context->isMounted = row.mounted;
    rig.dialog.gate.emplace();  // an open dialog does not hold the result
    const CoreSetupResult r = rig.await(rig.service->setupCore(row.hasContext ? context : nullptr));
    ASSERT_FALSE(r.isOk());
    const CoreInitFailure failure = *r.failure;
    EXPECT_EQ(rig.appState().coreStatus, CoreStatus::disconnected);
    EXPECT_EQ(rig.appState().startupErrorMessage, std::optional<std::string>(coreInitFailureText(failure).toStdString()));
    ASSERT_EQ(rig.dialog.shown.size(), row.dialog ? 1u : 0u);
    if (row.dialog) {
      EXPECT_EQ(rig.dialog.shown[0].message, coreInitFailureMessage(failure));
      EXPECT_EQ(rig.dialog.shown[0].detail, "GEOIP.metadb missing");
    }
    EXPECT_EQ(rig.dns.started, 0) << "no reconciliation after a failure";
  }
}

TEST(CoreLifecycle, EnsureCoreReadyShowsAFailedPreloadInAMountedContext) {
  Rig rig;
  rig.runtime()->setCoreStatus(CoreStatus::connected);
  rig.process->ready = true;
  EXPECT_TRUE(rig.await(rig.service->ensureCoreReady(nullptr)));
  EXPECT_EQ(rig.process->preloads, 0) << "connected and ready: nothing to do";

  // Connected but not ready: preloaded again.
  rig.process->ready = false;
  rig.process->throwText = "exec failed";
  test::RecordingMessageOverlay overlay;
  for (const bool mounted : {true, false}) {
    auto context = std::make_shared<test::FakeViewContext>();
    context->overlay = &overlay;
    context->isMounted = mounted;
    EXPECT_FALSE(rig.await(rig.service->ensureCoreReady(context)));
  }
  EXPECT_EQ(overlay.texts(), std::vector<QString>{"exec failed"}) << "the unmounted one shows nothing";
}

TEST(CoreLifecycle, PrepareReleasesTheSetUpFlagOnEveryPathAndConnectRunsOnTheExecutor) {
  {
    Rig rig;
    rig.scriptInit();
    int readyCalls = 0;
    rig.process->start.emplace();
    auto p = test::startProbe(rig.service->connect(nullptr, [&] {
      ++readyCalls;
      EXPECT_EQ(rig.appState().coreStatus, CoreStatus::connected);
    }));
    ASSERT_TRUE(test::spinUntil([&] { return rig.process->preloads == 1; }));
    EXPECT_TRUE(rig.setupFlag());
    EXPECT_TRUE(rig.executor.isBusy());
    rig.process->start->complete(QString());
    rig.time.advance(300ms);
    ASSERT_TRUE(test::spinUntil([&] { return p.done(); }));
    EXPECT_TRUE(p.value());
    EXPECT_EQ(readyCalls, 1);
    EXPECT_EQ(rig.executor.sequence(), 1);
    EXPECT_EQ(rig.setupCount(), 0);
  }
  {
    // Not ready: no onReady, flag released.
    Rig rig;
    rig.process->throwText = "exec failed";
    bool called = false;
    EXPECT_FALSE(rig.await(rig.service->prepareCore(nullptr, [&] { called = true; })));
    EXPECT_FALSE(called);
    EXPECT_EQ(rig.setupCount(), 0);
  }
  {
    // The set-up fails.
    Rig rig;
    rig.replies[ActionMethod::getIsInit] = {Json(false)};
    rig.replies[ActionMethod::initClash] = {Json(false)};
    auto p = test::startProbe(rig.service->prepareCore(nullptr));
    rig.time.advance(300ms);
    ASSERT_TRUE(test::spinUntil([&] { return p.done(); }));
    EXPECT_FALSE(p.value());
    EXPECT_EQ(rig.setupCount(), 0);
  }
  {
    // An error out of onReady propagates and still releases the flag.
    Rig rig;
    auto p = test::startProbe(rig.service->prepareCore(nullptr, [] { throw std::runtime_error("boom"); }));
    rig.time.advance(300ms);
    ASSERT_TRUE(test::spinUntil([&] { return p.done(); }));
    EXPECT_THROW(p.value(), std::runtime_error);
    EXPECT_EQ(rig.setupCount(), 0);
  }
}

TEST(CoreLifecycle, TrafficPollAppendsASampleAndStoresTheTotal) {
  Rig rig;
  rig.replies[ActionMethod::getTraffic] = {Json(R"({"up":1,"down":2})"), CoreReply(std::nullopt)};
  rig.replies[ActionMethod::getTotalTraffic] = {Json(R"({"up":10,"down":20})")};
  rig.await(rig.service->pollTraffic());
  rig.await(rig.service->pollTraffic());
  const state::AppState s = rig.appState();
  ASSERT_EQ(s.traffics->size(), 2u);
  EXPECT_EQ((*s.traffics)[0].up.toDouble(), 1);
  EXPECT_EQ((*s.traffics)[1].up.toDouble(), 0) << "no reply is a zero sample";
  EXPECT_EQ(s.totalTraffic.up.toDouble(), 0) << "the second total had no reply";
  EXPECT_EQ(rig.sentCount(ActionMethod::getTotalTraffic), 2);
}

TEST(CoreLifecycle, SetupResultText) {
  EXPECT_EQ(CoreSetupResult::ok().toString(), "CoreSetupResult(status: _SetupStatus.ok, failure: null)");
  EXPECT_EQ(CoreSetupResult::failed({CoreInitFailureKind::core, ""}).toString(),
            "CoreSetupResult(status: _SetupStatus.failed, failure: 核心初始化失败)");
}

}  // namespace
}  // namespace qirvo::core
