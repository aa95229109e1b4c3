/*
 * Lets a test run dashboard view models on doubles it can steer and read. The constructor swaps
 * the recording doubles in through provider overrides and builds the container; make() then wires
 * a view model to the shared context, frame scheduler and ticker. A test sets state through the
 * rig, moves time by hand and reads the requests back from the doubles, which outlive the
 * container.
 */
#pragma once
// A root container for the dashboard's view models: fake time, a fake frame
// hook and ticker, recording controllers, and a configuration applier that
// stores the mode it is given.
#include <QCoroTask>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/lifecycle/proxy_mode.h"
#include "app/network/system_proxy/proxy_mode_provider.h"
#include "app/screens/dashboard/dashboard_actions.h"
#include "app/screens/dashboard/dashboard_view_model.h"
#include "app/shell/registry/registry_config.h"
#include "app/state/async/completer.h"
#include "app/state/stores/config_store.h"
#include "app/state/stores/settings_providers.h"
#include "app/ui/ports/user_interface_context.h"
#include "app/ui/ports/late_frame_scheduler.h"
#include "tests/app/shell/container/container_fixture.h"
#include "tests/support/fake_frame_scheduler.h"
#include "tests/support/fake_frame_ticker.h"
#include "tests/support/fake_ui.h"

namespace qirvo::test {

class RecordingDashboardActions : public screens::DashboardActions {
 public:
  struct Run {
    ui::ViewContextPtr context;
    bool on;
  };
  std::vector<Run> runs;
  std::vector<std::string> calls;  // "systemProxy true", "tun true", "authorize", "delay url|name"
  // A pending answer per call kind; none: answer at once.
  std::deque<async::Completer<bool>> tunAnswers;
  std::deque<async::Completer<proxies::Delay>> delayAnswers;
  // While set, each new changeTun call waits on its own completer at the back of tunAnswers until
  // the test completes it; when clear, the call answers true at once.
  bool holdTun = false;
  bool holdDelays = false;
  // While set, changeSystemProxy rethrows it; the call is already on the list by then.
  std::exception_ptr systemProxyFailure;

  QCoro::Task<> setRunning(ui::ViewContextPtr context, bool on) override {
    runs.push_back({std::move(context), on});
    co_return;
  }
  QCoro::Task<> changeSystemProxy(bool enable) override {
    calls.push_back(std::string("systemProxy ") + (enable ? "true" : "false"));
    if (systemProxyFailure) std::rethrow_exception(systemProxyFailure);
    co_return;
  }
  QCoro::Task<bool> changeTun(bool enable) override {
    calls.push_back(std::string("tun ") + (enable ? "true" : "false"));
    if (!holdTun) co_return true;
    // A deque does not move its earlier completers when one is added at the back, so a call that
    // is still waiting is not disturbed. The request was recorded above, before the wait.
    tunAnswers.emplace_back();
    auto f = tunAnswers.back().future();
    co_return co_await f;
  }
  QCoro::Task<bool> authorizeTun() override {
    calls.push_back("authorize");
    co_return true;
  }
  QCoro::Task<proxies::Delay> getDelay(QString testUrl, QString proxyName) override {
    calls.push_back("delay " + testUrl.toStdString() + "|" + proxyName.toStdString());
    if (!holdDelays) co_return proxies::Delay{proxyName.toStdString(), testUrl.toStdString(), std::int64_t(120)};
    delayAnswers.emplace_back();
    auto f = delayAnswers.back().future();
    co_return co_await f;
  }
};

// Stores the mode in the patch, as the real applier does once its selection
// store is loaded.
class ModeStoringApplier : public RecordingCoreConfigApplier {
 public:
  // Not owned. The rig sets it once the container exists, since the applier is itself one of the
  // overrides the container is built from; it must be set before setMode runs.
  state::ProviderContainer* container = nullptr;
  QCoro::Task<void> setMode(state::Mode mode) override {
    modes.push_back(mode);
    auto store = container->readNotifier(state::configStoreProvider);
    const config::ClashConfig patch = container->read(state::clashConfigPatchProvider);
    // A repeated mode is recorded in modes but not written again, so the store sees no needless
    // change.
    if (patch.mode != mode) store->setClashConfigPatch(patch.with(&config::ClashConfig::mode, mode));
    co_return;
  }
};

struct DashboardRig {
  explicit DashboardRig(std::vector<state::Override> extra = {}) {
    extra.push_back(screens::dashboardActionsProvider.overrideWithValue(
        std::shared_ptr<screens::DashboardActions>(actions)));
    extra.push_back(config::coreConfigApplierProvider.overrideWithValue(
        std::shared_ptr<config::CoreConfigApplier>(applier)));
    extra.push_back(config::configApplyServiceProvider.overrideWithValue(
        std::shared_ptr<config::ConfigApplyService>(applyService)));
    extra.push_back(ui::dialogPresenterProvider.overrideWithValue(std::shared_ptr<ui::DialogPresenter>(presenter)));
    container = fixture.make(false, std::move(extra));
    applier->container = container.get();
    container->read(ui::uiFrameSchedulerProvider)->bind(frames);
  }
  ~DashboardRig() {
    // The container goes while the doubles it was given still live; it is also declared last,
    // which gives the same order.
    container.reset();
  }

  template <class M>
  std::unique_ptr<M> make() {
    // Attach comes last so that the model already has its context, scheduler and ticker when it
    // meets the container. It is handed plain pointers into the rig, so the caller must drop it
    // before the rig.
    auto m = std::make_unique<M>();
    m->setViewContext(context);
    m->setFrameScheduler(frames.get());
    m->setTicker(&ticker);
    m->attach(*container);
    return m;
  }

  state::RuntimeAppState& runtime() { return *container->readNotifier(state::runtimeAppStateProvider); }
  // Flushes the fake clock after publishing, so work queued there by the change is done on return;
  // setPatch and runtime() leave that to the caller.
  void setProxyMode(bool tun, bool systemProxy, bool banner = false) {
    container->readNotifier(core::proxyModeProvider)->publish(core::ProxyModeState{tun, systemProxy, banner});
    fixture.time->flush();
  }
  void setPatch(const std::function<config::ClashConfig(config::ClashConfig)>& edit) {
    container->readNotifier(state::configStoreProvider)
        ->setClashConfigPatch(edit(container->read(state::clashConfigPatchProvider)));
  }
  // Runs the animations to their end.
  void settle() { ticker.advance(std::chrono::milliseconds(1000)); }

  ContainerFixture fixture;
  std::shared_ptr<RecordingDashboardActions> actions = std::make_shared<RecordingDashboardActions>();
  std::shared_ptr<ModeStoringApplier> applier = std::make_shared<ModeStoringApplier>();
  std::shared_ptr<RecordingConfigApplyService> applyService = std::make_shared<RecordingConfigApplyService>();
  std::shared_ptr<RecordingDialogPresenter> presenter = std::make_shared<RecordingDialogPresenter>();
  std::shared_ptr<FakeFrameScheduler> frames = std::make_shared<FakeFrameScheduler>();
  ui::FakeFrameTicker ticker;
  std::shared_ptr<FakeViewContext> context = std::make_shared<FakeViewContext>();
  std::unique_ptr<state::ProviderContainer> container;
};

}  // namespace qirvo::test
