#include "app/state/stores/proxy_selection_store.h"

namespace qirvo::state {

ProxySelectionState ProxySelectionStore::build() {
  auto storage = ref().read(persistStorageProvider);
  binding_ = bindPersistence(
      *this, &ref().container(), storage, kProxySelectionKey,
      [](const ProxySelectionState& s) { return s.toJson().dump(-1, ' ', false, records::Json::error_handler_t::replace); },
      [](const std::string& text) {
        const records::Json j = records::Json::parse(text);
        if (!j.is_object()) throw records::DecodeError(std::string("ProxySelectionState: expected an object, got ") + j.type_name());
        return ProxySelectionState::fromJson(j);
      },
      storage->nowFunction());
  return ProxySelectionState{};
}

void ProxySelectionStore::setSelected(const std::string& group, const std::string& proxy) {
  const std::string* current = state().selectedMap.find(group);
  if (current && *current == proxy) return;
  setState(state().with(&ProxySelectionState::selectedMap, state().selectedMap.with(group, proxy)));
}

void ProxySelectionStore::setCurrentGroupName(std::optional<std::string> name) {
  setState(state().with(&ProxySelectionState::currentGroupName, std::move(name)));
}

void ProxySelectionStore::setUnfoldSet(records::Set<std::string> groups) {
  const auto& current = state().unfoldSet;
  if (groups.size() == current.size()) {
    bool same = true;
    for (const auto& g : current) same = same && groups.contains(g);
    if (same) return;
  }
  setState(state().with(&ProxySelectionState::unfoldSet, std::move(groups)));
}

void ProxySelectionStore::clear() { setState(ProxySelectionState{}); }

QCoro::Task<void> ProxySelectionStore::loaded() const {
  auto binding = binding_;
  if (!binding) co_return;
  auto wait = binding->whenLoaded();
  co_await std::move(wait);
}

}  // namespace qirvo::state
