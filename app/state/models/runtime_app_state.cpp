#include "app/state/models/runtime_app_state.h"

namespace qirvo::state {
namespace {

const List<std::string>& noPackages() {
  static const List<std::string> empty;
  return empty;
}

}  // namespace

AppState RuntimeAppState::build() {
  if (!seed_)
    throw StateError("runtimeAppStateProvider must be seeded at startup. Override it with RuntimeAppState(seed: ...).");
  return *seed_;
}

template <class M, class V>
void RuntimeAppState::replace(M AppState::*field, V&& value) {
  AppState next = state();
  next.*field = std::forward<V>(value);
  next.backBlock = false;
  next.packages = noPackages();
  next.systemUiOverlayStyle = SystemUiOverlayStyle{};
  ++published_;
  setState(std::move(next));
}

void RuntimeAppState::setIsInit(bool value) { replace(&AppState::isInit, value); }

void RuntimeAppState::setInitPhase(InitPhase value) { replace(&AppState::initPhase, value); }

void RuntimeAppState::toPage(PageLabel value) {
  if (state().pageLabel == value) return;
  replace(&AppState::pageLabel, value);
}

std::int64_t RuntimeAppState::bumpSortNum() {
  const std::int64_t next = state().sortNum + 1;
  replace(&AppState::sortNum, next);
  return next;
}

void RuntimeAppState::setViewSize(const Size& value) {
  if (value == state().viewSize) return;
  replace(&AppState::viewSize, value);
}

void RuntimeAppState::setSideWidth(double value) {
  if (records::realEqual(value, state().sideWidth)) return;
  replace(&AppState::sideWidth, value);
}

void RuntimeAppState::setDelay(const proxies::Delay& delay) { setDelays({delay}); }

void RuntimeAppState::setDelays(const std::vector<proxies::Delay>& delays) {
  const DelayMap& current = state().delayMap;
  // One builder per URL touched: each shard of a row that the batch edits is
  // copied once, the rest of the row stays shared with the current record.
  struct RowEdit {
    DelayRow::Builder row;
    bool edited = false;
  };
  tsl::ordered_map<std::string, RowEdit> rows;
  bool changed = false;
  for (const proxies::Delay& delay : delays) {
    const std::optional<std::int64_t> value =
        delay.value ? std::optional<std::int64_t>(delay.value->value) : std::nullopt;
    auto edit = rows.find(delay.url);
    if (edit == rows.end()) {
      const DelayRow* inner = current.find(delay.url);
      edit = rows.emplace(delay.url, RowEdit{inner ? inner->toBuilder() : DelayRow::Builder()}).first;
    }
    // A none value is stored as an entry without a delay, not removed.
    if (!edit.value().row.setIfChanged(delay.name, value)) continue;
    edit.value().edited = true;
    changed = true;
  }
  if (!changed) return;
  DelayMap::Builder next = current.toBuilder();
  for (auto it = rows.begin(); it != rows.end(); ++it)
    if (it->second.edited) next.set(it->first, std::move(it.value().row).build());
  replace(&AppState::delayMap, std::move(next).build());
}

void RuntimeAppState::clearDelays() {
  if (state().delayMap.empty()) return;
  replace(&AppState::delayMap, DelayMap{});
}

void RuntimeAppState::setGroups(List<proxies::Group> value) { replace(&AppState::groups, std::move(value)); }

void RuntimeAppState::setStartMs(std::optional<std::int64_t> value) {
  if (state().startMs == value) return;
  replace(&AppState::startMs, value);
}

void RuntimeAppState::setVpnPhase(VpnPhase value) {
  if (state().vpnPhase == value) return;
  replace(&AppState::vpnPhase, value);
}

void RuntimeAppState::setUserDisconnected(bool value) {
  if (state().isUserDisconnected == value) return;
  replace(&AppState::isUserDisconnected, value);
}

void RuntimeAppState::setProviders(List<proxies::ExternalProvider> value) {
  replace(&AppState::providers, std::move(value));
}

void RuntimeAppState::updateProvider(const std::optional<proxies::ExternalProvider>& provider) {
  if (!provider) return;
  const auto& current = state().providers;
  for (std::size_t i = 0; i < current.size(); ++i) {
    if (current[i].name != provider->name) continue;
    if (current[i] == *provider) return;
    replace(&AppState::providers, std::move(current.toBuilder().set(i, *provider)).build());
    return;
  }
}

void RuntimeAppState::setLocalIp(std::optional<std::string> value) {
  if (state().localIp == value) return;
  replace(&AppState::localIp, std::move(value));
}

void RuntimeAppState::addTraffic(const Traffic& sample) {
  BoundedList<Traffic> next(kTrafficSampleCapacity, *state().traffics);
  next.add(sample);
  replace(&AppState::traffics, TrafficSamples::make(std::move(next)));
}

void RuntimeAppState::clearTraffics() {
  replace(&AppState::traffics, makeTrafficSamples(state().traffics->capacity()));
}

void RuntimeAppState::setTotalTraffic(const Traffic& value) {
  if (state().totalTraffic == value) return;
  replace(&AppState::totalTraffic, value);
}

void RuntimeAppState::setLoading(bool value) {
  if (state().loading == value) return;
  replace(&AppState::loading, value);
}

void RuntimeAppState::setProxiesQuery(std::string value) {
  const auto& current = state().queryMap;
  if (const std::string* q = current.find(QueryTag::proxies); q && *q == value) return;
  replace(&AppState::queryMap, current.with(QueryTag::proxies, std::move(value)));
}

void RuntimeAppState::setCoreStatus(CoreStatus value) { replace(&AppState::coreStatus, value); }

void RuntimeAppState::setShowTunPermissionBanner(bool value) {
  if (state().showTunPermissionBanner == value) return;
  replace(&AppState::showTunPermissionBanner, value);
}

void RuntimeAppState::setStartupErrorMessage(std::optional<std::string> value) {
  if (state().startupErrorMessage == value) return;
  replace(&AppState::startupErrorMessage, std::move(value));
}

}  // namespace qirvo::state
