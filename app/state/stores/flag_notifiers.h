// In-memory notifiers of the shell: two flags, the proxies search text per tag
// and the marketplace tag chosen on the plugin page.
#pragma once

#include <optional>
#include <string>

#include "app/state/enums/state_enums.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider.h"

namespace qirvo::state {

class FlagNotifier : public Notifier<bool> {
 public:
  bool build() override { return false; }
  void set() { setState(true); }
  void reset() { setState(false); }
};

// Set by the update check, reset when the user opens the me page.
inline const NotifierProvider<FlagNotifier> showUpdateBadgeProvider{"showUpdateBadgeProvider"};
// Set by the dashboard before it switches to the proxies page, reset once the
// proxies page has scrolled to the selection.
inline const NotifierProvider<FlagNotifier> proxiesAutoScrollProvider{"proxiesAutoScrollProvider"};

// The entry of AppState.queryMap for its tag, or the empty text; rebuilt when
// that entry changes. The text is set through RuntimeAppState.setProxiesQuery.
class QueryNotifier : public Notifier<std::string> {
 public:
  explicit QueryNotifier(QueryTag tag) : tag_(tag) {}
  std::string build() override;

 private:
  QueryTag tag_;
};

inline const NotifierFamily<QueryNotifier, QueryTag> queryProvider{"queryProvider"};

class SelectedPluginTagNotifier : public Notifier<std::optional<std::string>> {
 public:
  std::optional<std::string> build() override { return std::nullopt; }
  void select(std::optional<std::string> tag) { setState(std::move(tag)); }
};

inline const NotifierProvider<SelectedPluginTagNotifier> selectedPluginTagProvider{"selectedPluginTagProvider"};

}  // namespace qirvo::state
