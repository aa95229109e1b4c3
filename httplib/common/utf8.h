#pragma once
// Small UTF-8 helpers shared by the JSON writer and the quoting of texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvel::utf8 {

// Decodes the sequence at s[i]. Returns its length (1..4) and the code point, or
// length 1 and -1 for a byte that does not start a valid, shortest sequence.
struct Decoded {
  size_t length;
  int32_t codePoint;
};
Decoded decode(std::string_view s, size_t i);

void append(std::string& out, uint32_t codePoint);
bool valid(std::string_view s);

}  // namespace corvel::utf8
