#pragma once
// The time a component reads, injected so tests can move it by hand (FakeTime).
#include <QDateTime>

#include <chrono>

namespace qirvo::async {

class Clock {
 public:
  virtual ~Clock();
  // Wall-clock time (may jump when the user changes the system time).
  virtual std::chrono::system_clock::time_point wallNow() const = 0;
  // Monotonic time for measuring durations and deadlines; its epoch is arbitrary.
  virtual std::chrono::steady_clock::time_point monotonicNow() const = 0;
  // Monotonic time that also runs while the machine sleeps; its epoch is its
  // own, so compare it only with itself. Clocks that cannot tell give
  // monotonicNow.
  virtual std::chrono::steady_clock::time_point suspendCountingNow() const { return monotonicNow(); }

  // wallNow as milliseconds since the Unix epoch (rounded down) and as a UTC QDateTime.
  qint64 currentMSecsSinceEpoch() const;
  QDateTime currentDateTimeUtc() const;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point wallNow() const override;
  std::chrono::steady_clock::time_point monotonicNow() const override;
  std::chrono::steady_clock::time_point suspendCountingNow() const override;
};

}  // namespace qirvo::async
