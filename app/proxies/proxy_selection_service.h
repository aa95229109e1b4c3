// Reading and writing the user's proxy choices and the remembered group, the
// latency results of the runtime state, and the clearing at logout. Every write
// waits for the selection store's first read, so a choice made during start-up
// is not overwritten by the stored state arriving after it.
#pragma once

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/proxies/models/proxy_models.h"
#include "app/state/provider/provider.h"
#include "app/state/records/record.h"

namespace qirvo::state {
class ProxySelectionStore;
class RuntimeAppState;
}  // namespace qirvo::state

namespace qirvo::proxies {

class ProxySelectionService {
 public:
  virtual ~ProxySelectionService() = default;
  // Group name to proxy name; "" means no fixed choice.
  virtual records::Map<std::string, std::string> selectedMap() const = 0;
  virtual std::optional<std::string> currentGroupName() const = 0;
  virtual QCoro::Task<void> setSelected(std::string group, std::string proxy) = 0;
  virtual QCoro::Task<void> setCurrentGroupName(std::optional<std::string> name) = 0;
  virtual QCoro::Task<void> setUnfoldSet(records::Set<std::string> groups) = 0;
  // AppState.delayMap[url][name] = value; nothing when already so.
  virtual void recordDelay(const Delay& delay) = 0;
  // Many results as one edit of the delay map (later ones for a proxy win);
  // equal entries change nothing.
  virtual void recordDelays(const std::vector<Delay>& delays) {
    for (const Delay& d : delays) recordDelay(d);
  }
  // Choices, unfolded groups and the remembered group, at once.
  virtual QCoro::Task<void> clearAll() = 0;
};

// Over proxySelectionStoreProvider and runtimeAppStateProvider.
class StoreProxySelectionService final : public ProxySelectionService {
 public:
  explicit StoreProxySelectionService(state::ProviderContainer& container) : container_(&container) {}

  records::Map<std::string, std::string> selectedMap() const override;
  std::optional<std::string> currentGroupName() const override;
  QCoro::Task<void> setSelected(std::string group, std::string proxy) override;
  QCoro::Task<void> setCurrentGroupName(std::optional<std::string> name) override;
  QCoro::Task<void> setUnfoldSet(records::Set<std::string> groups) override;
  void recordDelay(const Delay& delay) override;
  void recordDelays(const std::vector<Delay>& delays) override;
  QCoro::Task<void> clearAll() override;

 private:
  state::ProxySelectionStore& store() const;
  state::ProviderContainer* container_;
};

extern const state::Provider<std::shared_ptr<ProxySelectionService>> proxySelectionServiceProvider;

}  // namespace qirvo::proxies
