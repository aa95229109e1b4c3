// A clock-driven value from 0 to 1 over a fixed duration, advanced by a frame
// ticker. forward and reverse run from the current value, so a reversal mid-way
// returns from where the value is (taking the share of the duration left).
//
//   AnimationController c(ticker, 260ms);
//   c.forward();            // 0 -> 1
//   c.reverse();            // from the current value back to 0
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <optional>

namespace qirvo::ui {

// The clock that animations advance on. Tests give a fake one.
class FrameTicker : public QObject {
  Q_OBJECT
 public:
  virtual std::chrono::milliseconds now() const = 0;
  // An animation starts or stops wanting ticks.
  virtual void retain() = 0;
  virtual void release() = 0;
 signals:
  void tick();
};

// Ticks about every 16 ms while some animation runs.
class TimerFrameTicker final : public FrameTicker {
 public:
  explicit TimerFrameTicker(QObject* parent = nullptr);
  std::chrono::milliseconds now() const override;
  void retain() override;
  void release() override;

 private:
  QElapsedTimer clock_;
  QTimer timer_;
  int users_ = 0;
};

class AnimationController : public QObject {
  Q_OBJECT
 public:
  enum class Direction { idle, forward, reverse };

  AnimationController(FrameTicker& ticker, std::chrono::milliseconds duration, double initial = 0,
                      QObject* parent = nullptr);
  ~AnimationController() override;

  double value() const { return value_; }
  bool isAnimating() const { return direction_ != Direction::idle; }
  Direction direction() const { return direction_; }
  // Runs to 1 from the value, or from `from` when given.
  void forward(std::optional<double> from = std::nullopt);
  // Runs to 0 from the value.
  void reverse();
  void stop();
  // Sets the value without animating.
  void setValue(double v);

 signals:
  void valueChanged();

 private:
  void run(Direction direction);
  void onTick();

  FrameTicker& ticker_;
  std::chrono::milliseconds duration_;
  double value_;
  Direction direction_ = Direction::idle;
  double startValue_ = 0;
  std::chrono::milliseconds startTime_{0};
  bool retained_ = false;
};

}  // namespace qirvo::ui
