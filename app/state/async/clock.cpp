#include "app/state/async/clock.h"

#include <time.h>

namespace qirvo::async {

Clock::~Clock() = default;

qint64 Clock::currentMSecsSinceEpoch() const {
  return std::chrono::floor<std::chrono::milliseconds>(wallNow().time_since_epoch()).count();
}

QDateTime Clock::currentDateTimeUtc() const {
  return QDateTime::fromMSecsSinceEpoch(currentMSecsSinceEpoch(), Qt::UTC);
}

std::chrono::system_clock::time_point SystemClock::wallNow() const { return std::chrono::system_clock::now(); }

std::chrono::steady_clock::time_point SystemClock::monotonicNow() const { return std::chrono::steady_clock::now(); }

std::chrono::steady_clock::time_point SystemClock::suspendCountingNow() const {
#if defined(CLOCK_BOOTTIME)
  constexpr clockid_t id = CLOCK_BOOTTIME;
#else
  constexpr clockid_t id = CLOCK_MONOTONIC;  // on macOS it keeps running through sleep
#endif
  timespec ts{};
  if (clock_gettime(id, &ts) != 0) return monotonicNow();
  const auto since = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(since));
}

}  // namespace qirvo::async
