// The texts the engine's JSON.stringify writes, read back into values. A
// large result (tens of thousands of rule lines) spends most of its way out of
// the engine in the JSON library's general parser; this reader takes the bulk
// of such a text itself (plain texts, small whole numbers, lists, maps) and
// leaves every other token, and any text it does not expect, to the library,
// so the value (and the error of a bad text) is always the library's own.
#pragma once

#include <string_view>

#include "app/state/records/value_traits.h"

namespace qirvo::plugins::engine {

// What records::Json::parse(text) gives, and throws what it throws.
records::Json parseEngineJson(std::string_view text);

}  // namespace qirvo::plugins::engine
