#include "app/state/values/truncating_int.h"

#include <cmath>

namespace qirvo::state {

std::int64_t truncatedJsonInteger(const records::Json& j) {
  if (!j.is_number()) records::wrongType("a number", j);
  const auto whole = j.is_number_float() ? records::realAsWhole(std::trunc(j.get<double>())) : records::jsonAsWhole(j);
  if (!whole) records::wrongType(j.is_number_float() ? "a number in the 64-bit range" : "a whole number in range", j);
  return *whole;
}

}  // namespace qirvo::state
