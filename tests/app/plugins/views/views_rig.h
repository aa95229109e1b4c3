/*
 * Puts a provider container over in-memory fakes, so view models run through the real plugin
 * providers while the test decides what each call finds. A test fills `market` and `installed` on
 * the service, builds or reads a view model through `container`, then looks at `calls`, `apply` or
 * `presenter` for the outcome. A hold flag parks an operation on a completer in `held`, and the
 * matching release(i) lets it run on to its failure check or its result. The rig and its container
 * share ownership of the fakes, so both see the same state.
 */
#pragma once
// The plugin pages' view models over a scripted plugin service: the installed
// list and catalogue in memory, each operation recorded (and held or failed
// when a test asks), a recording apply service behind the silent follow-up and
// a recording dialog presenter.
#include <memory>
#include <string>
#include <vector>

#include "app/core/control/control_providers.h"
#include "app/plugins/actions/plugin_actions.h"
#include "app/plugins/plugin_providers.h"
#include "app/shell/startup/platform_info.h"
#include "app/state/derived/view_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/async/completer.h"
#include "app/ui/ports/user_interface_context.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_config_apply.h"
#include "tests/support/fake_plugin_service.h"
#include "tests/support/fake_ui.h"

namespace qirvo::plugins::test {

// The id feeds the texts too: plugin("a") has the name "a" and the description "about a".
inline Plugin plugin(const std::string& id, int priority = 10, PluginPlacement placement = PluginPlacement::normal) {
  Plugin p;
  p.id = id;
  p.name = id;
  p.description = "about " + id;
  p.version = "1.0.0";
  p.author = "qirvo";
  p.placement = placement;
  p.priority = TruncatingInt(priority);
  return p;
}

inline PluginDetail installedEntry(Plugin p, bool enabled = true, int order = 0, Map<std::string, OpenJson> config = {}) {
  InstalledPlugin i;
  // The id is copied before `p` is moved into the returned detail, so the install record and the
  // plugin carry the same id.
  i.pluginId = p.id;
  i.enabled = enabled;
  i.order = TruncatingInt(order);
  i.config = std::move(config);
  return PluginDetail{std::move(p), i};
}

class ScriptedPluginService : public qirvo::test::FakePluginService {
 public:
  std::vector<PluginMarketplaceItem> market;
  std::vector<std::string> calls;
  bool failReorder = false;
  bool holdReorder = false;
  // While set, each install waits for the next hold to be released.
  bool holdInstall = false;
  bool failConfig = false;
  // While set, each config save waits for the next hold to be released.
  bool holdConfig = false;
  // While set, the catalogue's or the installed list's load fails.
  bool failMarket = false;
  bool failInstalled = false;
  // One list for all parked operations, in the order they stopped; release() leaves entries in
  // place, so an index keeps naming the same hold.
  std::vector<async::Completer<void>> held;

  QCoro::Task<std::vector<PluginMarketplaceItem>> getMarketplaceItems() override {
    // The co_return below makes this a coroutine, so the exception is kept in the task and reaches
    // whoever awaits it.
    if (failMarket) throw std::runtime_error("catalogue unreachable");
    // Hands out a copy; a later change to `market` shows only after another load.
    co_return std::vector<PluginMarketplaceItem>(market);
  }
  QCoro::Task<std::vector<PluginDetail>> getInstalledPlugins() override {
    if (failInstalled) throw std::runtime_error("store unreadable");
    auto load = FakePluginService::getInstalledPlugins();
    co_return co_await std::move(load);
  }
  QCoro::Task<void> install(std::string id) override {
    // Recorded before the hold, so a test can see that the install has begun while it is still
    // parked.
    calls.push_back("install:" + id);
    if (holdInstall) {
      held.emplace_back();
      // The future lives in the coroutine's own frame: a later emplace_back may move the
      // completers while this one waits.
      auto wait = held.back().future();
      co_await wait;
    }
    // Success changes neither list; a test that expects the plugin to show up as installed adds it
    // to `installed` itself.
    co_return;
  }
  QCoro::Task<void> uninstall(std::string id) override {
    calls.push_back("uninstall:" + id);
    co_return;
  }
  QCoro::Task<void> setEnabled(std::string id, bool enabled) override {
    calls.push_back("enable:" + id + (enabled ? "=on" : "=off"));
    co_return;
  }
  QCoro::Task<void> reorder(std::vector<std::string> ids) override {
    std::string line = "reorder:";
    // Each id is followed by a comma, the last one too: {a, b} is recorded as "reorder:a,b,".
    for (const auto& id : ids) line += id + ",";
    calls.push_back(line);
    if (holdReorder) {
      held.emplace_back();
      auto wait = held.back().future();
      co_await wait;
    }
    // Checked after the hold, so a test can choose the outcome while the call is parked; a failure
    // leaves all orders untouched.
    if (failReorder) throw std::runtime_error("store refused");
    // An entry's order becomes its position in `ids`: {b, a} gives b 0 and a 1. Entries not named
    // keep their order, and the vector itself is not sorted again.
    for (auto& d : installed)
      for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == d.plugin.id) d.installed = d.installed->with(&InstalledPlugin::order, TruncatingInt(int(i)));
    co_return;
  }
  QCoro::Task<void> updatePluginConfig(std::string id, Map<std::string, OpenJson> config) override {
    // Unlike the other changes, a config save adds nothing to `calls`; it is stored by the base
    // class once hold and failure are passed.
    if (holdConfig) {
      held.emplace_back();
      auto wait = held.back().future();
      co_await wait;
    }
    if (failConfig) throw std::runtime_error("disk full");
    co_await FakePluginService::updatePluginConfig(std::move(id), std::move(config));
  }
  // Indexes count from 0 across installs, reorders and config saves alike; at() throws for a hold
  // that has not happened yet.
  void release(std::size_t i) { held.at(i).complete(); }
};

class ViewsRig {
 public:
  explicit ViewsRig(std::string appVersion = "0.17.5", bool mobile = false, bool tv = false) {
    shell::PlatformInfo platform;
    platform.packageInfo.version = QString::fromStdString(appVersion);
    auto services = std::make_shared<core::CoreControlServices>();
    // `apply` is already built here, since default member initializers run before the constructor
    // body.
    services->configApply = apply;
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        pluginServiceProvider.overrideWithValue(std::shared_ptr<PluginService>(service)),
        shell::platformInfoProvider.overrideWithValue(platform),
        state::isMobileViewProvider.overrideWithValue(mobile),
        state::isTVProvider.overrideWithValue(tv),
        core::coreControlServicesProvider.overrideWithValue(std::shared_ptr<const core::CoreControlServices>(services)),
        ui::dialogPresenterProvider.overrideWithValue(std::shared_ptr<ui::DialogPresenter>(presenter)),
        state::runtimeAppStateProvider.overrideWith(
            [] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); }),
    });
  }
  ~ViewsRig() {
    // Lets running list loads end while the container still exists. Parked operations are not
    // waited for.
    settle();
    container.reset();
  }
  void settle() {
    // exists() comes before each read, so settling does not itself start a load of a list the test
    // never used.
    qirvo::test::spinUntil([&] {
      return !(container->exists(installedPluginsProvider) && container->read(installedPluginsProvider).isLoading()) &&
             !(container->exists(marketplaceItemsProvider) && container->read(marketplaceItemsProvider).isLoading());
    });
  }

  std::shared_ptr<ScriptedPluginService> service = std::make_shared<ScriptedPluginService>();
  std::shared_ptr<qirvo::test::RecordingConfigApplyService> apply =
      std::make_shared<qirvo::test::RecordingConfigApplyService>();
  std::shared_ptr<qirvo::test::RecordingDialogPresenter> presenter =
      std::make_shared<qirvo::test::RecordingDialogPresenter>();
  std::unique_ptr<state::ProviderContainer> container;
};

}  // namespace qirvo::plugins::test
