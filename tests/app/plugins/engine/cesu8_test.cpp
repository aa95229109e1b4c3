/*
 * Feeds byte strings to cesu8ToUtf8 and compares the results byte for byte, from plain ASCII
 * through surrogate pairs to malformed input.
 */
#include "app/plugins/engine/cesu8.h"

#include <gtest/gtest.h>

namespace qirvo::plugins::engine {
namespace {

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

TEST(Cesu8ToUtf8, TurnsEngineTextsIntoValidUtf8) {
  const std::string flagDe = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
  // A lone surrogate half turns its three bytes into one U+FFFD (EF BF BD), while other malformed
  // input gives one U+FFFD per byte: C1 BF gives two, F4 90 80 80 four. In the lone high row the
  // literal is split before b, since b is a hex digit and would extend the escape before it. The
  // NUL row passes the length 3 because a C string would end after a.
  const Case cases[] = {
      {"ascii", "plain", "plain"},
      {"two and three bytes stay", "\xC3\xA9\xE2\x80\xA8", "\xC3\xA9\xE2\x80\xA8"},
      // U+1F1E9 U+1F1EA as surrogate pairs, each half a 3-byte sequence.
      {"pairs join", "\xED\xA0\xBC\xED\xB7\xA9\xED\xA0\xBC\xED\xB7\xAA", flagDe},
      {"valid 4-byte stays", flagDe, flagDe},
      {"lone high", "a\xED\xA0\xBC" "b", "a\xEF\xBF\xBD" "b"},
      {"lone low", "\xED\xB7\xA9", "\xEF\xBF\xBD"},
      {"high at the end", "\xED\xA0\xBC", "\xEF\xBF\xBD"},
      {"two highs", "\xED\xA0\xBC\xED\xA0\xBC\xED\xB7\xA9", "\xEF\xBF\xBD\xF0\x9F\x87\xA9"},
      {"last BMP before surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"first after surrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
      {"overlong two", "\xC1\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong three", "\xE0\x9F\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"smallest three", "\xE0\xA0\x80", "\xE0\xA0\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"truncated", "\xE2\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"stray continuation", "\x80x", "\xEF\xBF\xBDx"},
      {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(cesu8ToUtf8(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace qirvo::plugins::engine
