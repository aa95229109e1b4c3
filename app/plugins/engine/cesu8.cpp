#include "app/plugins/engine/cesu8.h"

#include <cstdint>

namespace qirvo::plugins::engine {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one sequence at bytes[i]; gives its length, 0 when none is valid.
std::size_t decode(std::string_view bytes, std::size_t i, std::uint32_t& cp) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
  const std::size_t left = bytes.size() - i;
  const unsigned char c = at(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF) {
    if (left < 2 || !continuation(at(1))) return 0;
    cp = (std::uint32_t(c & 0x1F) << 6) | (at(1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !continuation(at(1)) || !continuation(at(2))) return 0;
    cp = (std::uint32_t(c & 0x0F) << 12) | (std::uint32_t(at(1) & 0x3F) << 6) | (at(2) & 0x3F);
    return cp < 0x800 ? 0 : 3;  // overlong
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !continuation(at(1)) || !continuation(at(2)) || !continuation(at(3))) return 0;
    cp = (std::uint32_t(c & 0x07) << 18) | (std::uint32_t(at(1) & 0x3F) << 12) | (std::uint32_t(at(2) & 0x3F) << 6) |
         (at(3) & 0x3F);
    return (cp < 0x10000 || cp > 0x10FFFF) ? 0 : 4;
  }
  return 0;
}

void append(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool highSurrogate(std::uint32_t cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool lowSurrogate(std::uint32_t cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

}  // namespace

std::string cesu8ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Plain ASCII runs are the common case: copied whole.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      std::size_t end = i + 1;
      while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) < 0x80) ++end;
      out.append(bytes.data() + i, end - i);
      i = end;
      continue;
    }
    std::uint32_t cp = 0;
    const std::size_t n = decode(bytes, i, cp);
    if (n == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    if (highSurrogate(cp)) {
      std::uint32_t low = 0;
      if (i + n < bytes.size() && decode(bytes, i + n, low) == 3 && lowSurrogate(low)) {
        append(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
        i += n + 3;
        continue;
      }
      out += kReplacement;
    } else if (lowSurrogate(cp)) {
      out += kReplacement;
    } else {
      append(out, cp);
    }
    i += n;
  }
  return out;
}

}  // namespace qirvo::plugins::engine
