#pragma once
// The median of a set of timings or ratios (0 for none): what the benchmarks
// that run their kinds in rounds print, so that one slow round moves nothing.
#include <algorithm>
#include <vector>

namespace qirvo::bench {

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace qirvo::bench
