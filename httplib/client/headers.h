#pragma once
// HTTP header names and values as the client handles them.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvel {

// "content-type" -> "Content-Type": first letter and each letter after a hyphen
// upper case, the rest lower case. A name that is not a token stays as it is.
std::string canonicalHeaderKey(std::string_view name);
bool isToken(std::string_view s);
// Values must not hold CR, LF or NUL: they could split or end the header.
bool validHeaderValue(std::string_view value);
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// Request headers by canonical name, one value each.
using RequestHeaders = std::map<std::string, std::string>;
// Response headers by canonical name with every value in arrival order; the map's
// order is ascending byte order, as the records are written.
using ResponseHeaders = std::map<std::string, std::vector<std::string>>;

// Each header with its values joined by ", ".
std::map<std::string, std::string> joinHeaderValues(const ResponseHeaders& headers);

}  // namespace corvel
