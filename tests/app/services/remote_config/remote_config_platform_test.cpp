// What the attributes read of the platform, and what a failing reader leaves.
#include <gtest/gtest.h>

#include "app/services/remote_config/remote_config_platform.h"
#include "app/shell/logging/memory_log_output.h"

namespace qirvo::services {
namespace {

int linesContaining(const QString& text) {
  int n = 0;
  for (const auto& l : shell::viewerLogBuffer().lines()) n += l.contains(text) ? 1 : 0;
  return n;
}

TEST(AttributePlatformTest, FailingReadersGiveUnknownOrTheEarlierZone) {
  // The zone reader works once and throws from the second call on. A gathering that reads it twice
  // therefore logs a failure but still has the first answer to keep.
  int zoneReads = 0;
  const auto zone = [&zoneReads]() -> std::pair<std::string, int> {
    if (++zoneReads > 1) throw std::runtime_error("zone gone");
    return {"JST", 540};
  };
  const auto fail = []() -> std::string { throw std::runtime_error("no plug-in"); };

  shell::viewerLogBuffer().clear();
  // The device and locale readers fail independently: without a device version the type is unknown
  // as well, yet the country is still read.
  const auto deviceFails = gatherAttributeInputs({fail, [] { return std::string("DD"); }, zone}, "1.0", "7", "i", "");
  EXPECT_EQ(deviceFails.deviceType, "unknown");
  EXPECT_EQ(deviceFails.deviceVersion, "unknown");
  EXPECT_EQ(deviceFails.country, "DE");          // a retired code replaced
  EXPECT_EQ(deviceFails.timeZone, "JST");        // the first reading
  EXPECT_EQ(deviceFails.offsetMinutes, 540);
  EXPECT_EQ(linesContaining("[INIT] Failed to get device info: no plug-in"), 1);
  EXPECT_EQ(linesContaining("[INIT] Failed to get locale/timezone info: zone gone"), 1);

  // Starting the count again lets the first zone reading of this second gathering succeed.
  zoneReads = 0;
  const auto localeFails = gatherAttributeInputs({[] { return std::string("14.0"); }, fail, zone}, "1.0", "7", "i", "");
  EXPECT_EQ(localeFails.deviceType, "macos");
  EXPECT_EQ(localeFails.deviceVersion, "14.0");
  EXPECT_EQ(localeFails.country, "unknown");
}

TEST(AttributePlatformTest, ZoneAbbreviationOffsetAndRegion) {
  // Two fixed moments on either side of daylight saving time: Berlin moves from 60 to 120 minutes,
  // so the offset must be worked out for the moment given and not once for the zone.
  const QDateTime winter(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC);
  const QDateTime summer(QDate(2026, 7, 15), QTime(12, 0), Qt::UTC);
  EXPECT_EQ(zoneAt(QTimeZone("Asia/Tokyo"), winter), (std::pair<std::string, int>{"JST", 540}));
  EXPECT_EQ(zoneAt(QTimeZone("Europe/Berlin"), winter), (std::pair<std::string, int>{"CET", 60}));
  EXPECT_EQ(zoneAt(QTimeZone("Europe/Berlin"), summer), (std::pair<std::string, int>{"CEST", 120}));
  // Offsets are in minutes and need not be whole hours: 5 hours 30 gives 330. The abbreviation is
  // left unchecked here.
  EXPECT_EQ(zoneAt(QTimeZone("Asia/Kolkata"), winter).second, 330);
  EXPECT_EQ(regionOf(QLocale("ja_JP")), "JP");
  // The C locale belongs to no region, which gives an empty text.
  EXPECT_EQ(regionOf(QLocale::c()), "");
  // Drops the first two characters, so a version such as "14.0" leaves ".0": a two-digit major
  // number with a fixed ending.
  EXPECT_EQ(AttributePlatform::system().deviceVersion().substr(2), ".0");
}

}  // namespace
}  // namespace qirvo::services
