/*
 * Moves a value between 0 and 1 in step with a shared ticker. A run records the value and the time
 * at its start, and each tick recomputes the value from those two instead of adding to it, so late
 * ticks cost no accuracy. The ticker's timer runs only while its use count is above zero, and a
 * controller holds at most one use. The ticker must outlive the controller, whose destructor may
 * still release it.
 */
#include "app/ui/animation/animation_controller.h"

#include <algorithm>

namespace qirvo::ui {

TimerFrameTicker::TimerFrameTicker(QObject* parent) {
  setParent(parent);
  clock_.start();
  timer_.setInterval(16);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &FrameTicker::tick);
}

std::chrono::milliseconds TimerFrameTicker::now() const { return std::chrono::milliseconds(clock_.elapsed()); }

void TimerFrameTicker::retain() {
  if (users_++ == 0) timer_.start();
}

void TimerFrameTicker::release() {
  if (users_ > 0 && --users_ == 0) timer_.stop();
}

AnimationController::AnimationController(FrameTicker& ticker, std::chrono::milliseconds duration, double initial,
                                         QObject* parent)
    : QObject(parent), ticker_(ticker), duration_(duration), value_(std::clamp(initial, 0.0, 1.0)) {
  connect(&ticker_, &FrameTicker::tick, this, &AnimationController::onTick);
}

AnimationController::~AnimationController() { stop(); }

void AnimationController::setValue(double v) {
  v = std::clamp(v, 0.0, 1.0);
  if (v == value_) return;
  value_ = v;
  emit valueChanged();
}

void AnimationController::forward(std::optional<double> from) {
  if (from) setValue(*from);
  run(Direction::forward);
}

void AnimationController::reverse() { run(Direction::reverse); }

void AnimationController::stop() {
  direction_ = Direction::idle;
  // The flag is cleared as it is read, so a second stop, or the destructor's, releases nothing.
  if (std::exchange(retained_, false)) ticker_.release();
}

void AnimationController::run(Direction direction) {
  direction_ = direction;
  startValue_ = value_;
  startTime_ = ticker_.now();
  if (!std::exchange(retained_, true)) ticker_.retain();
  onTick();  // already at the end: stops at once
}

void AnimationController::onTick() {
  if (direction_ == Direction::idle) return;
  // A share of the full duration: at 260 ms, a reversal from 0.5 reaches 0 after 130 ms. A zero
  // duration jumps to the end within run.
  const double elapsed = duration_.count() > 0
                             ? static_cast<double>((ticker_.now() - startTime_).count()) / duration_.count()
                             : 1.0;
  const bool forward = direction_ == Direction::forward;
  const double v = forward ? std::min(1.0, startValue_ + elapsed) : std::max(0.0, startValue_ - elapsed);
  setValue(v);
  if ((forward && v >= 1.0) || (!forward && v <= 0.0)) stop();
}

}  // namespace qirvo::ui
