#pragma once
// A clock the test moves: sleeps of the client are recorded and pass at once;
// long ones (the 8-hour refresh) wait for release() or the end of their context.
#include <atomic>
#include <mutex>
#include <vector>

#include "httplib/vostrel/httpdns/types.h"

namespace corvel::httpdns::test {

class FakeClock final : public Clock {
 public:
  SteadyClock::time_point now() const override {
    std::lock_guard lock(m_);
    return steady_;
  }
  WallClock::time_point wallNow() const override {
    std::lock_guard lock(m_);
    return wall_;
  }
  bool sleepFor(const Context& ctx, Duration d) const override {
    if (d >= std::chrono::hours(1)) {
      const int start = releases_;
      while (releases_ == start) {
        if (ctx.waitFor(std::chrono::milliseconds(5))) return false;
      }
      return true;
    }
    {
      std::lock_guard lock(m_);
      sleeps_.push_back(d);
    }
    advance(d);
    return !ctx.done();
  }
  void advance(Duration d) const {
    std::lock_guard lock(m_);
    steady_ += d;
    wall_ += std::chrono::duration_cast<WallClock::duration>(d);
  }
  void setWall(int64_t unixSeconds) {
    std::lock_guard lock(m_);
    wall_ = WallClock::time_point(std::chrono::seconds(unixSeconds));
  }
  void release() { ++releases_; }
  std::vector<Duration> sleeps() const {
    std::lock_guard lock(m_);
    return sleeps_;
  }

 private:
  mutable std::mutex m_;
  mutable SteadyClock::time_point steady_ = SteadyClock::now();
  mutable WallClock::time_point wall_ = WallClock::time_point(std::chrono::seconds(1700000000));
  mutable std::vector<Duration> sleeps_;
  mutable std::atomic<int> releases_{0};
};

}  // namespace corvel::httpdns::test
