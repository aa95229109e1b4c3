#include <gtest/gtest.h>

#include <cmath>

#include "app/ui/models/app_bar_state.h"
#include "app/ui/models/traffic_show.h"

namespace qirvo::ui {
namespace {

TEST(TrafficShowTest, FromBytes) {
  struct Row {
    double bytes;
    const char* value;
    const char* unit;
  };
  const std::vector<Row> rows = {
      {0, "0", "B"},
      {1023, "1023", "B"},
      {1024, "1", "KB"},
      {1536, "1.5", "KB"},
      {1048575, "1024", "KB"},  // the unit is chosen before rounding
      {1048576, "1", "MB"},
      {1073741824, "1", "GB"},
      {1099511627776.0, "1", "TB"},
      {1125899906842624.0, "1024", "TB"},  // nothing above TB
      {1152921504606846976.0, "1048576", "TB"},
      {-5, "-5", "B"},
      {-5000, "-5000", "B"},  // a negative amount stays in B
      {1.25 * 1024, "1.3", "KB"},   // an exact half rounds away from zero
      {1.75 * 1024, "1.8", "KB"},
      {1.05 * 1024, "1.1", "KB"},   // the double nearest 1.05 lies a little above it
      {1.15 * 1024, "1.1", "KB"},   // and the one nearest 1.15 a little below
      {0.25, "0.3", "B"},
      {-0.25, "-0.3", "B"},
      {10.04, "10", "B"},
      {1023.96, "1024", "B"},
      {std::nan(""), "NaN", "B"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    const TrafficShow t = TrafficShow::fromBytes(row.bytes);
    EXPECT_EQ(t.value, row.value);
    EXPECT_EQ(t.unit, row.unit);
  }
  EXPECT_EQ(TrafficShow::fromBytes(1536).label(), "1.5KB");
  EXPECT_EQ(TrafficShow::fromBytes(512).toString(), "TrafficShow(value: 512, unit: B)");
}

TEST(TrafficShowTest, Speed) {
  EXPECT_EQ(formatSpeed(1536), "1.5K/s");
  EXPECT_EQ(formatSpeed(0), "0B/s");
  EXPECT_EQ(formatSpeed(512), "512B/s");
  EXPECT_EQ(formatSpeed(1572864), "1.5M/s");
  EXPECT_EQ(formatSpeed(1099511627776.0), "1T/s");
}

TEST(AppBarStateTest, SearchModeAndEquality) {
  std::string searched;
  const records::Callback<void(const std::string&)> onSearch = [&searched](const std::string& q) { searched = q; };
  const AppBarSearchState idle{.onSearch = onSearch, .query = std::nullopt};
  const AppBarSearchState searching = idle.with(&AppBarSearchState::query, std::optional<std::string>(""));
  EXPECT_NE(idle, searching);  // an empty query is search mode, none is not
  EXPECT_EQ(searching, idle.with(&AppBarSearchState::query, std::optional<std::string>("")));
  EXPECT_NE(idle, (AppBarSearchState{.onSearch = [](const std::string&) {}, .query = std::nullopt}));
  searching.onSearch("hk");
  EXPECT_EQ(searched, "hk");

  const AppBarState bar{.actions = {}, .searchState = searching, .editState = std::nullopt};
  EXPECT_EQ(bar, bar.with(&AppBarState::searchState, std::optional<AppBarSearchState>(searching)));
  EXPECT_EQ(bar.hash(), bar.with(&AppBarState::searchState, std::optional<AppBarSearchState>(searching)).hash());
  EXPECT_EQ(bar.toString(),
            "AppBarState(actions: [], searchState: AppBarSearchState(onSearch: Closure, query: ), editState: null)");
  EXPECT_EQ(AppBarState{}.toString(), "AppBarState(actions: [], searchState: null, editState: null)");
}

}  // namespace
}  // namespace qirvo::ui
