#pragma once
#include <atomic>
#include <chrono>

#include "app/shell/logging/log_record.h"

namespace qirvo::test {

// A clock the test moves by hand; optionally ticks by a step at each reading.
class FakeLogClock {
 public:
  using time_point = std::chrono::system_clock::time_point;
  explicit FakeLogClock(time_point start, std::chrono::milliseconds step = std::chrono::milliseconds(0))
      : ms_(std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count()),
        step_(step.count()) {}

  void set(time_point t) { ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(); }
  void advance(std::chrono::milliseconds d) { ms_ += d.count(); }
  time_point now() { return time_point(std::chrono::milliseconds(ms_.fetch_add(step_))); }
  shell::LogClock fn() {
    return [this] { return now(); };
  }

 private:
  std::atomic<long long> ms_;
  long long step_;
};

// 2026-12-19 09:59:27.041 UTC, that is 17:59:27.041 in UTC+8.
inline std::chrono::system_clock::time_point sampleInstant() {
  using namespace std::chrono;
  return sys_days{year{2026} / 12 / 19} + hours(9) + minutes(59) + seconds(27) + milliseconds(41);
}

}  // namespace qirvo::test
