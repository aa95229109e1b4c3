// Texts leave the script engine in its internal form, CESU-8: a character
// outside the BMP is two 3-byte surrogate sequences, which is invalid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace qirvo::plugins::engine {

// Valid UTF-8 for any bytes: a surrogate pair becomes one 4-byte sequence, a
// lone surrogate and every byte that starts no valid sequence U+FFFD.
std::string cesu8ToUtf8(std::string_view bytes);

}  // namespace qirvo::plugins::engine
