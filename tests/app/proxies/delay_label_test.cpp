/*
 * Runs proxyDelayLabel over a table of delay, proxy name and theme and compares the whole content
 * it returns: no value gives an icon, 0 a progress ring and everything else a text.
 */
#include <gtest/gtest.h>

#include "app/proxies/delay/delay_label.h"

namespace qirvo::proxies {
namespace {

using Kind = DelayLabelContent::Kind;

TEST(ProxyDelayLabel, ContentByValueNameAndTheme) {
  // #4CAF50 and #C57F0A, 18 % of the way to black or white, halves rounded up.
  const QColor greenLight(0x3E, 0x90, 0x42), greenDark(0x6C, 0xBD, 0x70);
  // Red of the amber, 0xC5 = 197: 197 * 0.82 = 161.54 gives 162 = 0xA2 in light, 197 + 58 * 0.18 =
  // 207.44 gives 207 = 0xCF in dark.
  const QColor amberLight(0xA2, 0x68, 0x08), amberDark(0xCF, 0x96, 0x36);
  // 599 is the last green value and 600 the first amber one. The names are matched by case:
  // "DIRECT" at -1 shows "-", "direct" shows "Timeout".
  const struct {
    std::optional<std::int64_t> value;
    const char* name;
    bool dark;
    Kind kind;
    QString text;
    std::optional<QColor> color;
  } cases[] = {
      {std::nullopt, "HK", false, Kind::icon, "", std::nullopt},
      {0, "HK", true, Kind::progress, "", std::nullopt},
      {1, "HK", false, Kind::text, "1 ms", greenLight},
      {599, "HK", false, Kind::text, "599 ms", greenLight},
      {599, "HK", true, Kind::text, "599 ms", greenDark},
      {600, "HK", false, Kind::text, "600 ms", amberLight},
      {600, "HK", true, Kind::text, "600 ms", amberDark},
      {-1, "DIRECT", false, Kind::text, "-", std::nullopt},
      {-1, "GLOBAL", true, Kind::text, "-", std::nullopt},
      {-1, "REJECT", false, Kind::text, "-", std::nullopt},
      {-1, "HK", true, Kind::text, "Timeout", std::nullopt},
      {-1, "direct", false, Kind::text, "Timeout", std::nullopt},
  };
  for (const auto& c : cases) {
    const DelayLabelContent got = proxyDelayLabel(c.value, c.name, c.dark);
    // -99 marks a missing value in the message, apart from the real -1.
    const std::string what = std::to_string(c.value.value_or(-99)) + " " + c.name + (c.dark ? " dark" : " light");
    EXPECT_EQ(got.kind, c.kind) << what;
    EXPECT_EQ(got.text, c.text) << what;
    EXPECT_EQ(got.color, c.color) << what;
    // Only measured delays are semibold; "-" and "Timeout" are not.
    EXPECT_EQ(got.semibold, c.value.value_or(0) > 0) << what;
    EXPECT_EQ(got.scaleDown, c.kind == Kind::text) << what;
  }
  EXPECT_EQ(proxyDelayLabel(std::nullopt, "HK", false).iconCodePoint, 62922);
  EXPECT_EQ(proxyDelayLabel(std::nullopt, "HK", false).size, 16);
  const DelayLabelContent ring = proxyDelayLabel(0, "HK", false);
  EXPECT_EQ(ring.size, 16);
  EXPECT_EQ(ring.strokeWidth, 2);
}

}  // namespace
}  // namespace qirvo::proxies
