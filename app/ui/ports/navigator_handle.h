// The handle on the application's root navigator, for code without a view of
// its own: the navigator's current context, and popping it.
#pragma once

#include "app/ui/ports/view_context.h"

namespace qirvo::ui {

class NavigatorHandle {
 public:
  virtual ~NavigatorHandle() = default;
  // The navigator's current context, else its current state's, else none
  // (before the navigator is attached, or in a process without a window).
  virtual ViewContextPtr context() const = 0;
  bool isAttached() const { return context() != nullptr; }
  virtual bool canPop() const = 0;
  virtual void pop() = 0;
};

// The handle of a process without a window: never attached.
class DetachedNavigatorHandle final : public NavigatorHandle {
 public:
  ViewContextPtr context() const override { return nullptr; }
  bool canPop() const override { return false; }
  void pop() override {}
};

}  // namespace qirvo::ui
