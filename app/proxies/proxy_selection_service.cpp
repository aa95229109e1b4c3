/*
 * Puts the selection service on top of two container states: choices and the remembered group live
 * in the selection store, delay results in the runtime state. Getters read the current value at
 * once, whereas the three setters first await the store's loading. Delay results skip that wait
 * because they do not touch the store.
 */
#include "app/proxies/proxy_selection_service.h"

#include "app/shell/logging/app_logger.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/stores/proxy_selection_store.h"

namespace qirvo::proxies {

state::ProxySelectionStore& StoreProxySelectionService::store() const {
  return *container_->readNotifier(state::proxySelectionStoreProvider);
}

records::Map<std::string, std::string> StoreProxySelectionService::selectedMap() const {
  return container_->read(state::proxySelectionStoreProvider).selectedMap;
}

std::optional<std::string> StoreProxySelectionService::currentGroupName() const {
  return container_->read(state::proxySelectionStoreProvider).currentGroupName;
}

// The arguments are taken by value because the coroutine may suspend before it uses them, when a
// caller's temporaries could already be gone.
QCoro::Task<void> StoreProxySelectionService::setSelected(std::string group, std::string proxy) {
  co_await store().loaded();
  store().setSelected(group, proxy);
}

QCoro::Task<void> StoreProxySelectionService::setCurrentGroupName(std::optional<std::string> name) {
  co_await store().loaded();
  // Compared only after loading. Checked earlier, a name could equal the not yet loaded value and
  // be skipped, though the stored one differs.
  if (currentGroupName() == name) co_return;
  store().setCurrentGroupName(std::move(name));
}

QCoro::Task<void> StoreProxySelectionService::setUnfoldSet(records::Set<std::string> groups) {
  co_await store().loaded();
  store().setUnfoldSet(std::move(groups));
}

void StoreProxySelectionService::recordDelay(const Delay& delay) {
  container_->readNotifier(state::runtimeAppStateProvider)->setDelay(delay);
}

void StoreProxySelectionService::recordDelays(const std::vector<Delay>& delays) {
  container_->readNotifier(state::runtimeAppStateProvider)->setDelays(delays);
}

// Nothing is awaited, and a QCoro task starts running when called, so the store is cleared before
// the caller gets the task back. The co_return is what makes this function a coroutine.
QCoro::Task<void> StoreProxySelectionService::clearAll() {
  // Logout must not wait for a store that never finishes its first read.
  store().clear();
  shell::appLogger().tagInfo(QStringLiteral("PROXY"), QStringLiteral("已清除所有代理选择状态"));
  co_return;
}

const state::Provider<std::shared_ptr<ProxySelectionService>> proxySelectionServiceProvider{
    "proxySelectionServiceProvider",
    [](state::Ref& ref) -> std::shared_ptr<ProxySelectionService> {
      return std::make_shared<StoreProxySelectionService>(ref.container());
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::proxies
