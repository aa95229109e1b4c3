// Host templates with random labels: "__RANDOM_STRING_<n>__" stands for n
// characters drawn from a-z and 0-9, so a blocked host name changes with every
// expansion.
#pragma once

#include <string>

namespace qirvo::services {

// Trims the text and replaces every placeholder with fresh random characters
// (a count of 0, or one past a host label's 63 characters, gives nothing). Each call draws
// anew: keep the result where a stable host is needed.
std::string expandRandomPlaceholders(const std::string& text);

}  // namespace qirvo::services
