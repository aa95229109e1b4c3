#pragma once
// FakeTime: a clock and timer factory for tests that moves only when told to.
//
//   FakeTime time;
//   Debouncer d(time);
//   d.run(action);
//   time.advance(599ms);   // nothing yet
//   time.advance(1ms);     // action runs
//
// advance() fires every timer that falls due within the step, earliest first (ties
// in creation order), with the clock set to each timer's due time while its callback
// runs; timers created or re-armed by those callbacks fire in the same step when they
// fall due within it. Before each timer and at the end it delivers the events
// already posted to this thread, so continuations woken through the event loop
// (Completer, AsyncLock) run as they would between real timer ticks.
#include "app/state/async/clock.h"
#include "app/state/async/timer_factory.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace qirvo::async {

class FakeTime final : public Clock, public TimerFactory {
 public:
  // Wall time starts at 2024-01-01T00:00:00Z unless set; monotonic time at 1000 s.
  FakeTime();
  ~FakeTime() override;

  std::chrono::system_clock::time_point wallNow() const override { return wall_; }
  std::chrono::steady_clock::time_point monotonicNow() const override { return mono_; }
  std::chrono::steady_clock::time_point suspendCountingNow() const override { return mono_ + slept_; }

  std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay, std::function<void()> callback) override;
  std::unique_ptr<Timer> repeating(std::chrono::milliseconds interval, std::function<void()> callback) override;
  const Clock& clock() const override { return *this; }

  // Moves both clocks forward by `step`, firing what falls due on the way.
  void advance(std::chrono::milliseconds step);
  // A machine asleep for `duration`: the wall and suspend-counting clocks move,
  // the monotonic clock and the timers on it do not.
  void sleep(std::chrono::milliseconds duration);
  // Fires what is due now and delivers posted events, without moving time.
  void flush() { advance(std::chrono::milliseconds(0)); }
  // Sets the wall clock (a user changing the system time); timers do not move.
  void setWallTime(std::chrono::system_clock::time_point t) { wall_ = t; }
  void setWallTime(const QDateTime& t);

  // Timers that are still due to fire.
  std::size_t pendingTimerCount() const { return timers_.size(); }
  // Time until the next timer fires, or -1 ms when none is pending.
  std::chrono::milliseconds nextDueIn() const;
  // Milliseconds of monotonic time since this FakeTime was created.
  std::chrono::milliseconds elapsed() const;

 private:
  struct Entry;
  class FakeTimer;
  using Key = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;

  Key schedule(std::chrono::steady_clock::time_point due, std::shared_ptr<Entry> entry);
  void unschedule(const Key& key);
  void moveTo(std::chrono::steady_clock::time_point t);

  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point mono_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::duration slept_{};
  std::uint64_t sequence_ = 0;
  std::map<Key, std::shared_ptr<Entry>> timers_;
  std::shared_ptr<bool> alive_;
};

}  // namespace qirvo::async
