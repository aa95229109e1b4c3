#pragma once
// Settings without a secure store: the defaults, changed through the store's
// own operations.
//
//   ProviderContainer c({state::configStoreProvider.overrideWith(test::memoryConfigStore())});
#include <functional>
#include <memory>

#include "app/state/stores/config_store.h"

namespace qirvo::test {

class MemoryConfigStore final : public state::ConfigStore {
 public:
  state::Config build() override { return state::defaultConfig(); }
};

inline std::function<std::shared_ptr<state::ConfigStore>()> memoryConfigStore() {
  return [] { return std::make_shared<MemoryConfigStore>(); };
}

}  // namespace qirvo::test
