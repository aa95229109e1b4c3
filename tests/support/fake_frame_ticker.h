// A frame ticker that moves only when told to and counts the animations that
// hold it.
#pragma once

#include <chrono>

#include "app/ui/animation/animation_controller.h"

namespace qirvo::ui {

class FakeFrameTicker final : public FrameTicker {
 public:
  std::chrono::milliseconds now() const override { return now_; }
  void retain() override { ++users; }
  void release() override { --users; }
  void advanceTo(std::chrono::milliseconds t) {
    now_ = t;
    emit tick();
  }
  void advance(std::chrono::milliseconds d) { advanceTo(now_ + d); }
  int users = 0;

 private:
  std::chrono::milliseconds now_{1000};
};

}  // namespace qirvo::ui
