#include "httplib/common/duration.h"

#include <cstdint>
#include <limits>

#include "httplib/common/result.h"

namespace corvel {
namespace {

constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;

struct Unit {
  std::string_view name;
  uint64_t nanos;
};
constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1000},
    {"\xC2\xB5s", 1000},  // U+00B5 micro sign
    {"\xCE\xBCs", 1000},  // U+03BC Greek mu
    {"ms", 1000000},
    {"s", 1000000000},
    {"m", 60ull * 1000000000},
    {"h", 3600ull * 1000000000},
};

Error invalid(std::string_view text) { return Error::make("time: invalid duration " + quote(text)); }

}  // namespace

Result<Duration> parseDuration(std::string_view original) {
  std::string_view s = original;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration{0};
  if (s.empty()) return invalid(original);
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid(original);
    // Integer part.
    uint64_t whole = 0;
    size_t i = 0;
    bool overflow = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (whole > (kMaxMagnitude - 9) / 10) overflow = true;
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      ++i;
    }
    if (overflow) return invalid(original);
    const bool hadWhole = i > 0;
    s.remove_prefix(i);
    // Fraction.
    uint64_t frac = 0;
    double scale = 1;
    bool hadFrac = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
        if (frac <= (std::numeric_limits<uint64_t>::max() - 9) / 10) {  // further digits cannot matter
          frac = frac * 10 + static_cast<uint64_t>(s[j] - '0');
          scale *= 10;
        }
        ++j;
      }
      hadFrac = j > 0;
      s.remove_prefix(j);
    }
    if (!hadWhole && !hadFrac) return invalid(original);
    // Unit.
    size_t k = 0;
    while (k < s.size() && s[k] != '.' && !(s[k] >= '0' && s[k] <= '9')) ++k;
    if (k == 0) return Error::make("time: missing unit in duration " + quote(original));
    const std::string_view unitName = s.substr(0, k);
    s.remove_prefix(k);
    const Unit* unit = nullptr;
    for (const auto& u : kUnits)
      if (u.name == unitName) unit = &u;
    if (!unit)
      return Error::make("time: unknown unit " + quote(unitName) + " in duration " + quote(original));
    if (whole > kMaxMagnitude / unit->nanos) return invalid(original);
    uint64_t v = whole * unit->nanos;
    if (frac > 0) {
      v += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit->nanos) / scale));
      if (v > kMaxMagnitude) return invalid(original);
    }
    total += v;
    if (total > kMaxMagnitude) return invalid(original);
  }
  if (total == kMaxMagnitude) {
    if (!negative) return invalid(original);
    return Duration{std::numeric_limits<int64_t>::min()};
  }
  const auto signedTotal = static_cast<int64_t>(total);
  return Duration{negative ? -signedTotal : signedTotal};
}

namespace {

// Writes v / 10^prec with the fraction's trailing zeros dropped.
std::string fixed(uint64_t v, int prec) {
  std::string digits = std::to_string(v);
  if (prec == 0) return digits;
  while (static_cast<int>(digits.size()) <= prec) digits.insert(digits.begin(), '0');
  std::string whole = digits.substr(0, digits.size() - static_cast<size_t>(prec));
  std::string frac = digits.substr(digits.size() - static_cast<size_t>(prec));
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return frac.empty() ? whole : whole + "." + frac;
}

}  // namespace

std::string formatDuration(Duration d) {
  const int64_t n = d.count();
  if (n == 0) return "0s";
  const bool negative = n < 0;
  const uint64_t u = negative ? uint64_t(0) - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1000000000) {
    if (u < 1000) out = std::to_string(u) + "ns";
    else if (u < 1000000) out = fixed(u, 3) + "\xC2\xB5s";
    else out = fixed(u, 6) + "ms";
  } else {
    const uint64_t hours = u / 3600000000000ull;
    const uint64_t minutes = (u / 60000000000ull) % 60;
    const uint64_t secNanos = u % 60000000000ull;
    out = fixed(secNanos, 9) + "s";
    if (hours > 0 || minutes > 0) out = std::to_string(minutes) + "m" + out;
    if (hours > 0) out = std::to_string(hours) + "h" + out;
  }
  return negative ? "-" + out : out;
}

}  // namespace corvel
