// The animated components' values: each owns one controller on a ticker and
// turns its value into what the view draws. QML items bind to the properties;
// tests drive them with a fake ticker.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "app/ui/animation/animation_controller.h"
#include "app/ui/animation/curves.h"

namespace qirvo::ui {

// The badge's scale at a share t of its 420 ms: 1.0 -> 1.22 (40 %, ease-out
// cubic), -> 0.94 (25 %, ease-in cubic), -> 1.0 (35 %, ease-out back).
double repeatBadgeScale(double t);

// Common part: the ticker (the component's own unless one is given) and the controller.
// Subclasses name it qualified: the QML type tools find the base by that name.
class AnimatedValue : public QObject {
  Q_OBJECT
 public:
  AnimatedValue(std::chrono::milliseconds duration, double initial, FrameTicker* ticker, QObject* parent);
  AnimationController& controller() { return *controller_; }
  double progress() const { return controller_->value(); }

 signals:
  void changed();

 private:
  std::unique_ptr<TimerFrameTicker> ownTicker_;
  std::unique_ptr<AnimationController> controller_;
};

// The message toast's entrance: 260 ms forward from creation; leaving runs it
// back from where it is, coming back runs it forward from there.
class ToastEntrance : public qirvo::ui::AnimatedValue {
  Q_OBJECT
  Q_PROPERTY(bool leaving READ leaving WRITE setLeaving NOTIFY leavingChanged)
  Q_PROPERTY(double value READ progress NOTIFY changed)
 public:
  explicit ToastEntrance(QObject* parent = nullptr) : ToastEntrance(nullptr, parent) {}
  explicit ToastEntrance(FrameTicker* ticker, QObject* parent = nullptr);
  bool leaving() const { return leaving_; }
  void setLeaving(bool leaving);
 signals:
  void leavingChanged();

 private:
  bool leaving_ = false;
};

// The repeat counter's bounce: once when created, again from 1.0 on every change of count.
class RepeatBadgeBounce : public qirvo::ui::AnimatedValue {
  Q_OBJECT
  Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
  Q_PROPERTY(double scale READ scale NOTIFY changed)
 public:
  explicit RepeatBadgeBounce(QObject* parent = nullptr) : RepeatBadgeBounce(nullptr, parent) {}
  explicit RepeatBadgeBounce(FrameTicker* ticker, QObject* parent = nullptr);
  int count() const { return count_; }
  void setCount(int count);
  double scale() const { return repeatBadgeScale(progress()); }
 signals:
  void countChanged();

 private:
  int count_ = 0;
};

// The expand arrow's turn: half a turn along fast-out-slow-in over 200 ms;
// created expanded it starts turned.
class ExpandArrowTurn : public qirvo::ui::AnimatedValue {
  Q_OBJECT
  Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)
  Q_PROPERTY(double turns READ turns NOTIFY changed)
 public:
  explicit ExpandArrowTurn(QObject* parent = nullptr) : ExpandArrowTurn(false, nullptr, parent) {}
  ExpandArrowTurn(bool expanded, FrameTicker* ticker, QObject* parent = nullptr);
  bool expanded() const { return expanded_; }
  void setExpanded(bool expanded);
  double turns() const { return 0.5 * curves::fastOutSlowIn.transform(progress()); }
 signals:
  void expandedChanged();

 private:
  bool expanded_;
  bool initialised_ = false;  // QML sets the first value before any change counts
};

// A card's entrance: 300 ms along ease-in-out; opaque from 0.3 of it, scale
// 0.7 -> 1.0 along decelerate.
class CardEntrance : public qirvo::ui::AnimatedValue {
  Q_OBJECT
  Q_PROPERTY(double opacity READ opacity NOTIFY changed)
  Q_PROPERTY(double scale READ scale NOTIFY changed)
 public:
  explicit CardEntrance(QObject* parent = nullptr) : CardEntrance(nullptr, parent) {}
  explicit CardEntrance(FrameTicker* ticker, QObject* parent = nullptr);
  double eased() const { return curves::easeInOut.transform(progress()); }
  double opacity() const;
  double scale() const { return 0.7 + 0.3 * curves::decelerate.transform(eased()); }
};

// The start-up step screen's progress: 300 ms along ease-in-out from creation.
class StartupStepProgress : public qirvo::ui::AnimatedValue {
  Q_OBJECT
  Q_PROPERTY(double value READ value NOTIFY changed)
 public:
  explicit StartupStepProgress(QObject* parent = nullptr) : StartupStepProgress(nullptr, parent) {}
  explicit StartupStepProgress(FrameTicker* ticker, QObject* parent = nullptr);
  double value() const { return curves::easeInOut.transform(progress()); }
};

}  // namespace qirvo::ui
