// A byte amount for display: a short number and its unit.
#pragma once

#include <string>

#include "app/state/records/record.h"

namespace qirvo::ui {

struct TrafficShow {
  std::string value;
  std::string unit;  // a TrafficUnit name
  QIRVO_RECORD(TrafficShow, value, unit)

  // Divides by 1024 while the amount is at least 1024, up to TB; one decimal,
  // an exact half rounding away from zero, trailing zeros and point dropped.
  // The unit is chosen before rounding (1048575 gives "1024" KB).
  static TrafficShow fromBytes(double amount);
  // 1.5MB
  std::string label() const { return value + unit; }
};

// A rate as the tray and the dashboard show it: 1.5M/s, 512B/s.
std::string formatSpeed(double bytesPerSecond);

}  // namespace qirvo::ui
