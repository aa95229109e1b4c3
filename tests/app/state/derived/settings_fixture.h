// A container whose settings, proxy selection and runtime state are held in
// memory, with a way to count the notifications a provider sends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/state/models/runtime_app_state.h"
#include "app/state/stores/config_store.h"
#include "app/state/stores/proxy_selection_store.h"

namespace qirvo::test {

// The stores without their persistence: they start from the defaults and
// change only through their own operations.
class MemoryConfigStore : public state::ConfigStore {
 public:
  state::Config build() override { return state::defaultConfig(); }
  // For the parts that have no setter of their own.
  void replace(state::Config next) { setState(std::move(next)); }
};
class MemoryProxySelectionStore : public state::ProxySelectionStore {
 public:
  state::ProxySelectionState build() override { return {}; }
};

class SettingsContainer {
 public:
  // `more` comes after the settings' own overrides.
  explicit SettingsContainer(std::vector<state::Override> more = {}) : container(withSettings(std::move(more))) {}

  std::shared_ptr<state::ConfigStore> config() { return container.readNotifier(state::configStoreProvider); }
  void replaceConfig(const std::function<void(state::Config&)>& edit) {
    std::static_pointer_cast<MemoryConfigStore>(config())->replace(container.read(state::configStoreProvider).copyWith(edit));
  }
  std::shared_ptr<state::ProxySelectionStore> selection() {
    return container.readNotifier(state::proxySelectionStoreProvider);
  }
  std::shared_ptr<state::RuntimeAppState> runtime() { return container.readNotifier(state::runtimeAppStateProvider); }

  // Edits of one part of the settings, through the store's own setters.
  void editAppSetting(const std::function<void(state::AppSettingProps&)>& edit) {
    config()->setAppSetting(container.read(state::configStoreProvider).appSetting.copyWith(edit));
  }
  void editNetwork(const std::function<void(state::NetworkProps&)>& edit) {
    config()->setNetworkProps(container.read(state::configStoreProvider).networkProps.copyWith(edit));
  }
  void editPatch(const std::function<void(config::ClashConfig&)>& edit) {
    config()->setClashConfigPatch(container.read(state::configStoreProvider).clashConfigPatch.copyWith(edit));
  }

  state::ProviderContainer container;

 private:
  static std::vector<state::Override> withSettings(std::vector<state::Override> more) {
    std::vector<state::Override> o{
        state::configStoreProvider.overrideWith([] { return std::make_shared<MemoryConfigStore>(); }),
        state::proxySelectionStoreProvider.overrideWith([] { return std::make_shared<MemoryProxySelectionStore>(); }),
        state::runtimeAppStateProvider.overrideWith(
            [] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); })};
    for (state::Override& m : more) o.push_back(std::move(m));
    return o;
  }
};

// Counts the notifications of one provider from the moment it is made.
struct NotificationCounter {
  std::string name;
  int count = 0;
  state::ProviderSubscription subscription;
};

template <class P>
std::unique_ptr<NotificationCounter> countNotifications(state::ProviderContainer& c, const P& provider) {
  auto counter = std::make_unique<NotificationCounter>();
  counter->name = provider.text();
  NotificationCounter* raw = counter.get();
  counter->subscription = c.listen(provider, [raw](const auto*, const auto&) { ++raw->count; });
  return counter;
}

}  // namespace qirvo::test
