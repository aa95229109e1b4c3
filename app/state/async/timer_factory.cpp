#include "app/state/async/timer_factory.h"

#include "app/state/async/clock.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>

namespace qirvo::async {

Timer::~Timer() = default;
TimerFactory::~TimerFactory() = default;

namespace {

class QtTimer final : public Timer {
 public:
  QtTimer(std::chrono::milliseconds interval, bool repeating, std::function<void()> callback)
      : callback_(std::make_shared<std::function<void()>>(std::move(callback))), timer_(new QTimer) {
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setSingleShot(!repeating);
    timer_->setInterval(std::max(interval, std::chrono::milliseconds(0)));
    auto cb = callback_;
    QObject::connect(timer_, &QTimer::timeout, timer_, [cb] {
      // A copy of the shared pointer keeps the callback alive if it destroys its own
      // Timer handle.
      auto keep = cb;
      (*keep)();
    });
    timer_->start();
  }

  ~QtTimer() override {
    if (timer_) {
      timer_->stop();
      // Not deleted here: this may run inside the timer's own timeout.
      timer_->disconnect();
      timer_->deleteLater();
    }
  }

  void cancel() override {
    if (timer_) timer_->stop();
  }
  bool isActive() const override { return timer_ && timer_->isActive(); }

 private:
  std::shared_ptr<std::function<void()>> callback_;
  QPointer<QTimer> timer_;
};

}  // namespace

SystemTimerFactory::SystemTimerFactory() : clock_(std::make_unique<SystemClock>()) {}
SystemTimerFactory::~SystemTimerFactory() = default;

std::unique_ptr<Timer> SystemTimerFactory::singleShot(std::chrono::milliseconds delay, std::function<void()> callback) {
  return std::make_unique<QtTimer>(delay, false, std::move(callback));
}

std::unique_ptr<Timer> SystemTimerFactory::repeating(std::chrono::milliseconds interval,
                                                     std::function<void()> callback) {
  return std::make_unique<QtTimer>(interval, true, std::move(callback));
}

const Clock& SystemTimerFactory::clock() const { return *clock_; }

}  // namespace qirvo::async
