// The chosen proxy of each group, the unfolded groups and the group last shown,
// bound to "proxy_selection". Operations change nothing for an equal value.
#pragma once

#include <QCoroTask>
#include <memory>
#include <optional>
#include <string>

#include "app/state/models/proxy_selection_state.h"
#include "app/state/persist/persist_providers.h"
#include "app/state/provider/persist_binding.h"
#include "app/state/provider/provider.h"

namespace qirvo::state {

inline constexpr const char* kProxySelectionKey = "proxy_selection";

class ProxySelectionStore : public Notifier<ProxySelectionState> {
 public:
  ProxySelectionState build() override;

  void setSelected(const std::string& group, const std::string& proxy);
  void setCurrentGroupName(std::optional<std::string> name);
  void setUnfoldSet(records::Set<std::string> groups);
  void clear();

  // The binding's first read (also when it failed); done at once without a binding.
  QCoro::Task<void> loaded() const;

 private:
  std::shared_ptr<PersistBinding<ProxySelectionState>> binding_;
};

inline const NotifierProvider<ProxySelectionStore> proxySelectionStoreProvider{"proxySelectionStoreProvider",
                                                                               Lifetime::keepAlive};

}  // namespace qirvo::state
