#include "app/ui/models/traffic_show.h"

#include <cmath>
#include <cstdio>

#include "app/state/enums/component_enums.h"

namespace qirvo::ui {

namespace {

// One decimal of the exact binary value. A double is an exact half of a tenth
// only when its fraction is .25 or .75; those round away from zero, every other
// value is rounded by printf, which works on the exact value.
std::string oneDecimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  const double magnitude = std::fabs(v);
  const double quarters = magnitude * 4;
  const bool tie = std::floor(quarters) == quarters && std::fmod(quarters, 2) == 1 && magnitude < 0x1p50;
  double shown = v;
  if (tie) shown = std::copysign(std::floor(magnitude * 10 + 0.5), v) / 10;
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.1f", shown);
  return buffer;
}

}  // namespace

TrafficShow TrafficShow::fromBytes(double amount) {
  double v = amount;
  std::size_t unit = 0;
  const auto units = enums::enumValues<state::TrafficUnit>();
  while (v >= 1024 && unit + 1 < units.size()) {
    v /= 1024;
    ++unit;
  }
  std::string text = oneDecimal(v);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return TrafficShow{.value = text, .unit = std::string(enums::enumName(units[unit]))};
}

std::string formatSpeed(double bytesPerSecond) {
  const TrafficShow t = TrafficShow::fromBytes(bytesPerSecond);
  const std::string unit = t.unit == "B" ? t.unit : t.unit.substr(0, 1);
  return t.value + unit + "/s";
}

}  // namespace qirvo::ui
