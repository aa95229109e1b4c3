/*
 * Pins down how version texts are split and compared, and how plugins are put in order. The
 * version tests start with the digit runs a text yields, then compare two texts by them, then
 * check a plugin's minimum against an application version under the same rules. The order tests
 * build plugins through small helpers, sort them with the comparison under test and check the
 * whole resulting list of ids.
 */
#include <gtest/gtest.h>

#include "app/plugins/models/plugin_models.h"
#include "app/plugins/models/plugin_versions.h"

namespace qirvo::plugins {
namespace {

// Numbers stay texts, so thirty digits survive where an integer would overflow. A part gives only
// its first run ("4rc1" gives "4"), a part without digits is dropped, leading zeros go, and a text
// with no digits at all yields a single "0".
TEST(VersionNumbersTest, ParsesTheDigitRunsOfEachPart) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
      {"0.17.5+42", {"0", "17", "5"}},
      {"1.2.3-beta", {"1", "2", "3"}},
      {"1-2+3", {"1"}},  // cut at "+" first, then at "-"
      {"2.x.4", {"2", "4"}},
      {"3.4rc1.7", {"3", "4", "7"}},
      {"abc", {"0"}},
      {"", {"0"}},
      {"1.002", {"1", "2"}},
      {"123456789012345678901234567890", {"123456789012345678901234567890"}},
  };
  for (const auto& [text, numbers] : rows) EXPECT_EQ(parseVersionNumbers(text), numbers) << text;
}

TEST(VersionNumbersTest, ComparesPositionByPosition) {
  struct Row {
    const char* a;
    const char* b;
    int sign;
  };
  // A missing position counts as zero, which makes "1.2" equal to "1.2.0".
  const std::vector<Row> rows = {
      {"1.2", "1.2.0", 0},
      {"1.2.1", "1.2", 1},
      {"0.18", "0.17.5", 1},
      {"0.9", "0.10", -1},  // numbers, not texts
      {"1.010", "1.10", 0},
      {"abc", "0", 0},
      {"1.123456789012345678901234567890", "1.123456789012345678901234567889", 1},
      {"99999999999999999999999999999", "100000000000000000000000000000", -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
    const int c = compareAppVersions(row.a, row.b);
    // Only the sign of the result is checked, so it is folded to -1, 0 or 1.
    EXPECT_EQ((c > 0) - (c < 0), row.sign);
    const int reverse = compareAppVersions(row.b, row.a);
    EXPECT_EQ((reverse > 0) - (reverse < 0), -row.sign);
  }
}

TEST(VersionNumbersTest, CompatibilityWithTheApplicationVersion) {
  struct Row {
    std::optional<std::string> minimum;
    bool compatible;
  };
  const std::vector<Row> rows = {
      {std::nullopt, true}, {"", true},          {"  \t ", true},        {"0.17.5", true},   {" 0.17.5 ", true},
      {"0.17.4", true},     {"0.17.6", false},   {"0.18", false},        {"1.0.0", false},   {"0.17.5-beta", true},
      {"0.17.5+99", true},  {"0.17.5.1", false}, {"not a version", true},
  };
  for (const Row& row : rows) {
    Plugin plugin;
    plugin.minAppVersion = row.minimum;
    EXPECT_EQ(plugin.isCompatibleWith("0.17.5"), row.compatible) << row.minimum.value_or("(none)");
  }
  Plugin beta;
  beta.minAppVersion = "1.0.0-beta";
  EXPECT_TRUE(beta.isCompatibleWith("1.0.0"));
}

Plugin plugin(std::string id, PluginPlacement placement, std::int64_t priority,
              std::optional<std::int64_t> marketplaceOrder = std::nullopt) {
  Plugin p;
  p.id = std::move(id);
  p.placement = placement;
  p.priority = priority;
  // Assigned only when given, so other plugins keep the model's own default.
  if (marketplaceOrder) p.marketplaceOrder = *marketplaceOrder;
  return p;
}

PluginDetail detail(Plugin p, std::int64_t order) {
  InstalledPlugin installed;
  // Copied before the plugin is moved into the result below.
  installed.pluginId = p.id;
  installed.order = order;
  return PluginDetail{.plugin = std::move(p), .installed = installed};
}

template <class T, class Less>
std::vector<std::string> idsSorted(std::vector<T> items, Less less, std::function<std::string(const T&)> id) {
  // std::sort is not stable, so ties come out predictably only if the comparison itself settles
  // them.
  std::sort(items.begin(), items.end(), less);
  std::vector<std::string> out;
  for (const T& item : items) out.push_back(id(item));
  return out;
}

TEST(PluginOrderTest, PlacementThenPriorityThenOrderThenId) {
  using P = PluginPlacement;
  // "early" leads despite priority 1000 and "late" closes despite -100, because placement decides
  // first. Among the three with priority 10, order 1 puts "c" ahead, and the id splits the two
  // with order 3.
  const std::vector<PluginDetail> details = {
      detail(plugin("late", P::last, -100), 0), detail(plugin("b", P::normal, 10), 3),
      detail(plugin("a", P::normal, 10), 3),    detail(plugin("c", P::normal, 10), 1),
      detail(plugin("mid", P::normal, 5), 9),   detail(plugin("early", P::first, 1000), 7),
  };
  EXPECT_EQ(idsSorted<PluginDetail>(details, [](const auto& x, const auto& y) { return x.compareTo(y) < 0; },
                                    [](const PluginDetail& d) { return d.plugin.id; }),
            (std::vector<std::string>{"early", "mid", "c", "a", "b", "late"}));
  EXPECT_EQ(plugin("x", P::normal, 10).compareTo(plugin("y", P::normal, 10)), 0) << "the plugin order ignores ids";
  EXPECT_LT(plugin("x", P::normal, -1).compareTo(plugin("y", P::normal, 0)), 0);
}

TEST(PluginOrderTest, MarketplaceOrder) {
  using P = PluginPlacement;
  // A set marketplaceOrder stands in for the priority: "m15" sorts at 15, not 99. "m20-p5" and
  // "p20" meet at 20, where the lower priority wins. Placement still outranks both, so "z-last"
  // stays last with 0.
  const std::vector<Plugin> plugins = {
      plugin("z-last", P::last, 0, 0),     plugin("p20", P::normal, 20),     plugin("m15", P::normal, 99, 15),
      plugin("m20-p5", P::normal, 5, 20),  plugin("b-tie", P::normal, 30, 30), plugin("a-tie", P::normal, 30, 30),
      plugin("f", P::first, 1000, 1000),
  };
  EXPECT_EQ(idsSorted<Plugin>(plugins, [](const auto& x, const auto& y) { return compareMarketplacePlugins(x, y) < 0; },
                              [](const Plugin& p) { return p.id; }),
            (std::vector<std::string>{"f", "m15", "m20-p5", "p20", "a-tie", "b-tie", "z-last"}));
}

}  // namespace
}  // namespace qirvo::plugins
