#pragma once
// Durations are signed 64-bit nanosecond counts. Their texts use the units
// "ns", "us" (or "µs"), "ms", "s", "m" and "h", several of them in a row ("1m30s").
#include <chrono>
#include <string>
#include <string_view>

namespace corvel {

using Duration = std::chrono::nanoseconds;

class Error;
template <class T>
class Result;

// Reads a duration text such as "300ms", "-1.5h" or "1h2m3s".
Result<Duration> parseDuration(std::string_view text);
// The short unit form: "0s", "1.5s", "1m30s", "250ms", "42ns".
std::string formatDuration(Duration d);

}  // namespace corvel
