#pragma once
// Time sources that tests replace: a steady clock for learned state and cool-downs,
// and the wall clock in Unix seconds for signed requests.
#include <chrono>
#include <cstdint>
#include <memory>

#include "httplib/common/context.h"

namespace corvel::vostrel {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyClock::time_point now() const = 0;
};

class SystemClock final : public Clock {
 public:
  SteadyClock::time_point now() const override { return SteadyClock::now(); }
};

inline std::shared_ptr<Clock> systemClock() { return std::make_shared<SystemClock>(); }

class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual int64_t unixSeconds() const = 0;
};

class SystemWallClock final : public WallClock {
 public:
  int64_t unixSeconds() const override {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace corvel::vostrel
