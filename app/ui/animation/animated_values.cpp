#include "app/ui/animation/animated_values.h"

#include <algorithm>

namespace qirvo::ui {

using namespace std::chrono_literals;

double repeatBadgeScale(double t) {
  t = std::clamp(t, 0.0, 1.0);
  if (t < 0.40) return 1.0 + 0.22 * curves::easeOutCubic.transform(t / 0.40);
  if (t < 0.65) return 1.22 - 0.28 * curves::easeInCubic.transform((t - 0.40) / 0.25);
  return 0.94 + 0.06 * curves::easeOutBack.transform((t - 0.65) / 0.35);
}

AnimatedValue::AnimatedValue(std::chrono::milliseconds duration, double initial, FrameTicker* ticker, QObject* parent)
    : QObject(parent) {
  if (!ticker) {
    ownTicker_ = std::make_unique<TimerFrameTicker>();
    ticker = ownTicker_.get();
  }
  controller_ = std::make_unique<AnimationController>(*ticker, duration, initial);
  connect(controller_.get(), &AnimationController::valueChanged, this, &AnimatedValue::changed);
}

ToastEntrance::ToastEntrance(FrameTicker* ticker, QObject* parent) : AnimatedValue(260ms, 0, ticker, parent) {
  controller().forward(0.0);
}

void ToastEntrance::setLeaving(bool leaving) {
  if (leaving_ == leaving) return;
  leaving_ = leaving;
  if (leaving)
    controller().reverse();
  else
    controller().forward();
  emit leavingChanged();
}

RepeatBadgeBounce::RepeatBadgeBounce(FrameTicker* ticker, QObject* parent) : AnimatedValue(420ms, 0, ticker, parent) {
  controller().forward(0.0);
}

void RepeatBadgeBounce::setCount(int count) {
  if (count_ == count) return;
  const bool first = count_ == 0;
  count_ = count;
  if (!first) controller().forward(0.0);  // a new bounce from 1.0, no blending
  emit countChanged();
}

ExpandArrowTurn::ExpandArrowTurn(bool expanded, FrameTicker* ticker, QObject* parent)
    : AnimatedValue(200ms, expanded ? 1 : 0, ticker, parent), expanded_(expanded), initialised_(ticker != nullptr) {}

void ExpandArrowTurn::setExpanded(bool expanded) {
  if (!initialised_) {
    // The first value QML gives is the starting state, shown without animating.
    initialised_ = true;
    expanded_ = expanded;
    controller().setValue(expanded ? 1 : 0);
    emit expandedChanged();
    return;
  }
  if (expanded_ == expanded) return;
  expanded_ = expanded;
  if (expanded)
    controller().forward();
  else
    controller().reverse();
  emit expandedChanged();
}

CardEntrance::CardEntrance(FrameTicker* ticker, QObject* parent) : AnimatedValue(300ms, 0, ticker, parent) {
  controller().forward(0.0);
}

StartupStepProgress::StartupStepProgress(FrameTicker* ticker, QObject* parent)
    : AnimatedValue(300ms, 0, ticker, parent) {
  controller().forward(0.0);
}

double CardEntrance::opacity() const { return std::min(1.0, eased() / 0.3); }

}  // namespace qirvo::ui
