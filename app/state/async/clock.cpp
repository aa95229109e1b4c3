#include "app/state/async/clock.h"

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

}  // namespace qirvo::async
