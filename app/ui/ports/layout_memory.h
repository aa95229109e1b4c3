// What the views measured for the current layout (the text-measurement cache),
// for code below the views that knows the layout is void. Forgets nothing until
// the composition root binds it to the views' cache.
#pragma once

#include <memory>

#include "app/state/provider/provider.h"

namespace qirvo::ui {

class LayoutMemory {
 public:
  virtual ~LayoutMemory() = default;
  virtual void forget() = 0;
};

extern const state::Provider<std::shared_ptr<LayoutMemory>> layoutMemoryProvider;

}  // namespace qirvo::ui
