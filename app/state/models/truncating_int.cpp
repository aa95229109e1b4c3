#include "app/state/models/truncating_int.h"

#include <cmath>

namespace qirvo::state {

std::int64_t truncatedJsonInteger(const records::Json& j) {
  if (j.is_number_unsigned()) {
    auto u = j.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      records::wrongType("a whole number in range", j);
    return static_cast<std::int64_t>(u);
  }
  if (j.is_number_integer()) return j.get<std::int64_t>();
  if (j.is_number_float()) {
    const double t = std::trunc(j.get<double>());
    if (std::isfinite(t) && t >= -9223372036854775808.0 && t < 9223372036854775808.0) return static_cast<std::int64_t>(t);
    records::wrongType("a number in the 64-bit range", j);
  }
  records::wrongType("a number", j);
}

}  // namespace qirvo::state
