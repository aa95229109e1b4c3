// The notifier of the runtime state. Every operation reads the current record
// and publishes a new one in which only its field differs, unless its no-op
// rule applies (an equal value where the rule says so). Operations marked
// "always publishes" hand on a new record even for an equal value; the
// container then tells nobody, except for traffic, whose bounded list is a new
// object every time. No operation logs, waits or fails.
//
// Seed it at start-up:
//   runtimeAppStateProvider.overrideWith([seed] { return std::make_shared<RuntimeAppState>(seed); })
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/state/models/app_state.h"
#include "app/state/provider/provider.h"

namespace qirvo::state {

class RuntimeAppState : public Notifier<AppState> {
 public:
  RuntimeAppState() = default;  // unseeded: the build fails
  explicit RuntimeAppState(AppState seed) : seed_(std::move(seed)) {}

  AppState build() override;

  void setIsInit(bool value);                 // always publishes
  void setInitPhase(InitPhase value);         // always publishes
  void toPage(PageLabel value);
  std::int64_t bumpSortNum();                 // always publishes; the new number
  void setViewSize(const Size& value);
  void setSideWidth(double value);
  // One result: the row keeps sharing every shard but the one of its name
  // (delay_row.h), so a result costs no copy of the URL's whole row.
  void setDelay(const proxies::Delay& delay);
  // Many delay results at once: one new map (built in one pass), one publish,
  // none when nothing changes; later results for a proxy win.
  void setDelays(const std::vector<proxies::Delay>& delays);
  void clearDelays();
  void setGroups(List<proxies::Group> value);  // always publishes
  void setStartMs(std::optional<std::int64_t> value);
  void setVpnPhase(VpnPhase value);
  void setUserDisconnected(bool value);
  void setProviders(List<proxies::ExternalProvider> value);  // always publishes
  void updateProvider(const std::optional<proxies::ExternalProvider>& provider);
  void setLocalIp(std::optional<std::string> value);
  void addTraffic(const Traffic& sample);  // always publishes
  void clearTraffics();                    // always publishes
  void setTotalTraffic(const Traffic& value);
  void setLoading(bool value);
  void setProxiesQuery(std::string value);
  void setCoreStatus(CoreStatus value);  // always publishes
  void setShowTunPermissionBanner(bool value);
  void setStartupErrorMessage(std::optional<std::string> value);

  // How many records the operations have handed to the container; an
  // operation stopped by its no-op rule hands on none.
  std::uint64_t publishedCount() const { return published_; }

 private:
  template <class M, class V>
  void replace(M AppState::*field, V&& value);

  std::optional<AppState> seed_;
  std::uint64_t published_ = 0;
};

inline const NotifierProvider<RuntimeAppState> runtimeAppStateProvider{"runtimeAppStateProvider", Lifetime::keepAlive};

}  // namespace qirvo::state
