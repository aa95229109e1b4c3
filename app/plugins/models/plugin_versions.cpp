#include "app/plugins/models/plugin_versions.h"

#include <algorithm>

namespace qirvo::plugins {

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Longer digit runs are larger; equal lengths compare digit by digit.
int compareNumbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
}  // namespace

std::vector<std::string> parseVersionNumbers(std::string_view text) {
  text = text.substr(0, text.find('+'));
  text = text.substr(0, text.find('-'));
  std::vector<std::string> numbers;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t dot = std::min(text.find('.', start), text.size());
    const std::string_view part = text.substr(start, dot - start);
    std::size_t digits = 0;
    while (digits < part.size() && isDigit(part[digits])) ++digits;
    if (digits > 0) {
      std::string_view run = part.substr(0, digits);
      const std::size_t firstNonZero = run.find_first_not_of('0');
      numbers.emplace_back(firstNonZero == std::string_view::npos ? std::string_view("0") : run.substr(firstNonZero));
    }
    start = dot + 1;
  }
  if (numbers.empty()) numbers.emplace_back("0");
  return numbers;
}

int compareAppVersions(std::string_view a, std::string_view b) {
  const std::vector<std::string> left = parseVersionNumbers(a);
  const std::vector<std::string> right = parseVersionNumbers(b);
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const std::string_view x = i < left.size() ? std::string_view(left[i]) : "0";
    const std::string_view y = i < right.size() ? std::string_view(right[i]) : "0";
    if (const int c = compareNumbers(x, y); c != 0) return c;
  }
  return 0;
}

}  // namespace qirvo::plugins
