/*
 * Builds a provider container in which the presenter, the settings actions and the repair job are
 * replaced by doubles, so settings models can be driven without windows. The constructor appends
 * its overrides, makes the container through the fixture, then points the fake context at the
 * container and the overlay. Tests get attached models from make(), change state through store()
 * or setPatch(), and read config() or the recorded calls. After answering a repair, a test calls
 * flush() before checking the outcome.
 */
#pragma once
// A root container for the settings pages: the real (memory) settings store,
// a recording presenter, a fake view context, recording toggles and a
// repair job the test answers.
#include <QCoreApplication>
#include <QCoroTask>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/screens/settings/advanced_settings.h"
#include "app/screens/settings/application_settings.h"
#include "app/state/async/completer.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/stores/config_store.h"
#include "app/state/stores/settings_providers.h"
#include "app/ui/ports/user_interface_context.h"
#include "tests/app/shell/container/container_fixture.h"
#include "tests/support/fake_ui.h"

namespace qirvo::test {

class RecordingSettingsActions : public screens::SettingsActions {
 public:
  std::vector<std::string> calls;
  // The toggles flip the stored values the way the app controller does.
  void toggleSystemProxy(state::ProviderContainer& c) override {
    calls.push_back("systemProxy");
    const bool on = !c.read(state::networkSettingProvider).systemProxy;
    auto store = c.readNotifier(state::configStoreProvider);
    store->setNetworkProps(c.read(state::networkSettingProvider).with(&state::NetworkProps::systemProxy, on));
    // Turning the proxy on also turns TUN off: with the proxy off and TUN on, one call leaves the
    // proxy on and TUN off. Turning it off leaves the patch alone, and toggleTun has no matching
    // step for the proxy.
    if (on) {
      const config::ClashConfig p = c.read(state::clashConfigPatchProvider);
      store->setClashConfigPatch(p.with(&config::ClashConfig::tun, p.tun.with(&config::Tun::enable, false)));
    }
  }
  void toggleTun(state::ProviderContainer& c) override {
    calls.push_back("tun");
    const config::ClashConfig p = c.read(state::clashConfigPatchProvider);
    c.readNotifier(state::configStoreProvider)
        ->setClashConfigPatch(p.with(&config::ClashConfig::tun, p.tun.with(&config::Tun::enable, !p.tun.enable)));
  }
  QCoro::Task<void> openDnsPluginSettings(state::ProviderContainer&, ui::Navigator*, ui::ViewContextPtr) override {
    calls.push_back("dns");
    co_return;
  }
};

struct SettingsRig {
  explicit SettingsRig(std::vector<state::Override> extra = {}) {
    extra.push_back(ui::dialogPresenterProvider.overrideWithValue(std::shared_ptr<ui::DialogPresenter>(presenter)));
    extra.push_back(
        screens::settingsActionsProvider.overrideWithValue(std::shared_ptr<screens::SettingsActions>(actions)));
    // The lambda captures the rig itself, so the rig must stay at one address while the container
    // can still start a repair.
    extra.push_back(screens::secureStorageRepairProvider.overrideWithValue(screens::SecureStorageRepair(
        [this]() -> QCoro::Task<bool> {
          ++repairs;
          // Every call gets its own completer, so the second repair is answered through
          // repairAnswers[1]. A deque keeps references to earlier completers valid while new ones
          // are appended.
          repairAnswers.emplace_back();
          auto f = repairAnswers.back().future();
          co_return co_await f;
        })));
    container = fixture.make(false, std::move(extra));
    context->container = container.get();
    context->overlay = &overlay;
  }
  // The container goes first, while the overlay, the context and the repair state it was wired to
  // are still alive.
  ~SettingsRig() { container.reset(); }

  template <class M>
  std::unique_ptr<M> make() {
    auto m = std::make_unique<M>();
    ui::RowEnvironment env;
    env.context = context;
    m->attach(*container, env);
    return m;
  }
  state::ConfigStore& store() { return *container->readNotifier(state::configStoreProvider); }
  state::Config config() { return container->read(state::configStoreProvider); }
  // Lets resumed continuations run (answers resume them from the event loop).
  void flush() {
    // Handling an event can queue timed work and the reverse, so the two are pumped in turn. A
    // chain needing more than ten rounds is still unfinished on return.
    for (int i = 0; i < 10; ++i) {
      QCoreApplication::processEvents();
      fixture.time->flush();
    }
  }
  bool runtimeLoading() { return container->read(state::runtimeAppStateProvider).loading; }
  void setPatch(const std::function<config::ClashConfig(config::ClashConfig)>& edit) {
    store().setClashConfigPatch(edit(container->read(state::clashConfigPatchProvider)));
    flush();
  }

  ContainerFixture fixture;
  std::shared_ptr<RecordingDialogPresenter> presenter = std::make_shared<RecordingDialogPresenter>();
  std::shared_ptr<RecordingSettingsActions> actions = std::make_shared<RecordingSettingsActions>();
  RecordingMessageOverlay overlay;
  std::shared_ptr<FakeViewContext> context = std::make_shared<FakeViewContext>();
  int repairs = 0;
  std::deque<async::Completer<bool>> repairAnswers;
  std::unique_ptr<state::ProviderContainer> container;
};

}  // namespace qirvo::test
