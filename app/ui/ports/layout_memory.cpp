/*
 * Supplies the default layout memory, whose forget() does nothing, so callers have an object to
 * call before any other binding.
 */
#include "app/ui/ports/layout_memory.h"

namespace qirvo::ui {

namespace {

class NoLayoutMemory final : public LayoutMemory {
 public:
  void forget() override {}
};

}  // namespace

const state::Provider<std::shared_ptr<LayoutMemory>> layoutMemoryProvider{
    "layoutMemoryProvider", [](state::Ref&) -> std::shared_ptr<LayoutMemory> { return std::make_shared<NoLayoutMemory>(); },
    state::Lifetime::keepAlive};

}  // namespace qirvo::ui
