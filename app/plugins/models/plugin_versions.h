// Application versions as the plugins' minimum-version gate reads them:
// "0.17.5+42" and "0.17.5-beta" are 0.17.5, "2.x.4" is 2.4, a text without
// digits is 0. Each part is a run of decimal digits of any length, kept as
// text, so a long run never overflows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qirvo::plugins {

// The numbers of a version text, each without leading zeros ("0" for zero).
std::vector<std::string> parseVersionNumbers(std::string_view text);
// Negative, 0 or positive; a missing position counts as 0 (1.2 equals 1.2.0).
int compareAppVersions(std::string_view a, std::string_view b);

}  // namespace qirvo::plugins
