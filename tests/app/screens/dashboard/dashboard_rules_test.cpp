/*
 * Checks the dashboard's rules as plain functions, with no window or container: a size, a mode, a
 * list of groups or a delay goes in, and a layout, text, colour or target comes out. Many tests
 * walk a table whose rows sit on and beside the limits, and a failure names its row. The tests
 * share the loaded language, which the fixture sets to English before each one.
 */
#include <gtest/gtest.h>

#include "app/l10n/messages.h"
#include "app/screens/dashboard/current_node.h"
#include "app/screens/dashboard/dashboard_layout.h"
#include "app/screens/dashboard/proxy_mode_chip.h"
#include "app/screens/dashboard/tv_dashboard_focus.h"
#include "tests/support/fake_focus_tree.h"

namespace qirvo::screens {
namespace {

using proxies::Group;
using proxies::Proxy;
using state::GroupType;
using state::Mode;
using state::VpnPhase;

class DashboardRules : public ::testing::Test {
 protected:
  void SetUp() override { l10n::Messages::load(l10n::Locale("en")); }
};

TEST_F(DashboardRules, ColumnLayoutFollowsTheBodySize) {
  struct Row {
    double w, h;
    bool tv;
    double t, column, inset, minHeight;
    ColumnArrangement arrangement;
    double spaceBeforeCards;
  };
  using enum ColumnArrangement;
  // t grows from 0 at a height of 620 to 1 at 880 and stays there: (700 - 620) / 260 = 80 / 260.
  // The inset is 16 + 8t and the space before the cards 34 + 18t. Above 620 the column is at least
  // h - (72 + 24t) high, so 900 gives 900 - 96 = 804; it is centred up to 819 and spread from 820.
  // The width is w - 48, at most 520, or 720 on a TV: 567 - 48 = 519.
  const std::vector<Row> rows = {
      {800, 500, false, 0, 520, 16, 0, packed, 34},
      {800, 620, false, 0, 520, 16, 0, packed, 34},  // not yet tall
      {800, 621, false, 1.0 / 260, 520, 16 + 8.0 / 260, 621 - 72 - 24.0 / 260, centred, 34 + 18.0 / 260},
      {800, 700, false, 80.0 / 260, 520, 16 + 8 * 80.0 / 260, 700 - (72 + 24 * 80.0 / 260), centred,
       34 + 18 * 80.0 / 260},
      {800, 819, false, 199.0 / 260, 520, 16 + 8 * 199.0 / 260, 819 - 72 - 24 * 199.0 / 260, centred,
       34 + 18 * 199.0 / 260},
      {800, 820, false, 200.0 / 260, 520, 16 + 8 * 200.0 / 260, 820 - 72 - 24 * 200.0 / 260, spread,
       34 + 18 * 200.0 / 260},
      {800, 900, false, 1, 520, 24, 804, spread, 52},
      {400, 500, false, 0, 352, 16, 0, packed, 34},
      {568, 500, false, 0, 520, 16, 0, packed, 34},  // exactly the limit plus the insets
      {567, 500, false, 0, 519, 16, 0, packed, 34},
      {1000, 500, true, 0, 720, 16, 0, packed, 34},  // TV: the wider limit
      {700, 500, true, 0, 652, 16, 0, packed, 34},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << (r.tv ? " tv" : ""));
    const DashboardLayout l = dashboardLayout(r.w, r.h, r.tv);
    EXPECT_NEAR(l.t, r.t, 1e-9);
    EXPECT_DOUBLE_EQ(l.columnWidth, r.column);
    EXPECT_EQ(l.sideInset, 24);
    EXPECT_NEAR(l.verticalInset, r.inset, 1e-9);
    // minHeight doubles as the expected flag: a body that is not tall has a minimum of 0.
    EXPECT_EQ(l.tall, r.minHeight > 0);
    EXPECT_NEAR(l.minColumnHeight, r.minHeight, 1e-9);
    EXPECT_EQ(l.arrangement, r.arrangement);
    EXPECT_NEAR(l.spaceBeforeCards, r.spaceBeforeCards, 1e-9);
  }
  EXPECT_NEAR(dashboardLayout(800, 700, false).minColumnHeight, 620.6, 0.05);
}

TEST_F(DashboardRules, ChildrenArePackedCentredOrSpread) {
  using enum ColumnArrangement;
  EXPECT_EQ(columnPlacement(packed, 0, 400, 3).top, 0);
  EXPECT_EQ(columnPlacement(packed, 0, 400, 3).spacing, 0);
  // Half of the spare 620 - 400 = 220 goes above, and the children stay together. Spread, below,
  // shares out (804 - 404) / (3 + 1) = 100 instead.
  EXPECT_EQ(columnPlacement(centred, 620, 400, 3).top, 110);
  EXPECT_EQ(columnPlacement(centred, 620, 400, 3).spacing, 0);
  // Three shown children (the hidden notices do not count): four equal gaps.
  EXPECT_EQ(columnPlacement(spread, 804, 404, 3).top, 100);
  EXPECT_EQ(columnPlacement(spread, 804, 404, 3).spacing, 100);
  // Taller content than the column: no negative space.
  EXPECT_EQ(columnPlacement(spread, 300, 400, 3).top, 0);
  EXPECT_EQ(columnPlacement(centred, 300, 400, 3).top, 0);
}

TEST_F(DashboardRules, StartButtonSizeComesFromTheWindowsHeight) {
  struct Row {
    double viewHeight, diameter, above, below;
  };
  // Each measure runs straight from its smallest at 620 to its largest at 880 and is held outside
  // that range. 750 is halfway, 130 / 260, so the diameter is 152 + 12 / 2 = 158, the space above
  // 20 + 12 / 2 = 26 and the space below 16 + 8 / 2 = 20.
  const std::vector<Row> rows = {{400, 152, 20, 16},  {620, 152, 20, 16},   {750, 158, 26, 20},
                                 {880, 164, 32, 24},  {1200, 164, 32, 24}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.viewHeight);
    const StartButtonMetrics m = startButtonMetrics(r.viewHeight);
    EXPECT_DOUBLE_EQ(m.diameter, r.diameter);
    EXPECT_DOUBLE_EQ(m.spaceAbove, r.above);
    EXPECT_DOUBLE_EQ(m.spaceBelow, r.below);
  }
}

TEST_F(DashboardRules, RunningTime) {
  // Part seconds are dropped, not rounded: 59999 ms is still 59 s. 3661000 ms is 3600 + 60 + 1 s.
  // From 360000000 ms, which is 100 hours, the text stays at its two-digit limit.
  const std::vector<std::pair<std::int64_t, const char*>> rows = {
      {0, "00:00:00"},          {999, "00:00:00"},        {1000, "00:00:01"},      {59999, "00:00:59"},
      {60000, "00:01:00"},      {3661000, "01:01:01"},    {86399999, "23:59:59"},  {359999999, "99:59:59"},
      {360000000, "99:59:59"},  {3600000000, "99:59:59"},
  };
  for (const auto& [ms, text] : rows) EXPECT_EQ(runningTimeText(ms), text) << ms;
}

TEST_F(DashboardRules, StatusBlockTakesTheFirstRuleThatApplies) {
  using enum StatusLabel;
  using enum StatusSecondLine;
  struct Row {
    bool switching;
    std::optional<std::int64_t> time;
    VpnPhase phase;
    StatusLabel label;
    StatusSecondLine line;
  };
  // The order is switching, then a known running time, then the phase. A time of 0 counts as
  // known, so what matters is that the optional is filled, not its value; a running phase alone
  // does not make the button connected.
  const std::vector<Row> rows = {
      {true, 5000, VpnPhase::running, switching, ring},  // switching wins over a running time
      {true, std::nullopt, VpnPhase::stopping, switching, ring},
      {false, 5000, VpnPhase::running, connected, runningTime},
      {false, 0, VpnPhase::running, connected, runningTime},
      {false, std::nullopt, VpnPhase::running, disconnected, tapToConnect},  // running without a start time
      {false, std::nullopt, VpnPhase::starting, connecting, ring},
      {false, std::nullopt, VpnPhase::stopping, disconnecting, ring},
      {false, std::nullopt, VpnPhase::stopped, disconnected, tapToConnect},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.switching << " " << r.time.value_or(-1) << " " << enums::enumName(r.phase));
    const StartButtonStatus s = startButtonStatus(r.switching, r.time, r.phase);
    EXPECT_EQ(s.label, r.label);
    EXPECT_EQ(s.secondLine, r.line);
  }
  EXPECT_EQ(statusLabelText(switching), "Switching mode...");
  EXPECT_EQ(statusLabelText(disconnected), "Disconnected");
}

TEST_F(DashboardRules, ChipModeLabelsAndColours) {
  using enum ProxyModeChipMode;
  // The state's fields are tun, system proxy and banner: tun wins when both modes are on, and a
  // raised banner leaves system proxy in force.
  EXPECT_EQ(effectiveChipMode({true, false, false}), tun);
  EXPECT_EQ(effectiveChipMode({true, true, false}), tun);
  EXPECT_EQ(effectiveChipMode({false, true, true}), systemProxy);
  EXPECT_EQ(effectiveChipMode({false, false, false}), manual);
  // Each chip mode needs a dashboard mode of the same name, and converting there and back must
  // give it again.
  for (ProxyModeChipMode m : enums::enumValues<ProxyModeChipMode>()) {
    EXPECT_EQ(toChipMode(toDashboardMode(m)), m);
    EXPECT_EQ(enums::enumName(toDashboardMode(m)), enums::enumName(m));
  }
  EXPECT_EQ(enums::enumText(tun), "_ProxyModeChipMode.tun");

  EXPECT_EQ(modeLabel(tun), "TUN");
  EXPECT_EQ(modeLabel(systemProxy), "System proxy");
  EXPECT_EQ(modeLabel(manual), "Manual");
  l10n::Messages::load(l10n::Locale::withCountry("zh", "CN"));
  EXPECT_EQ(modeLabel(tun), QString::fromUtf8("虚拟网卡 (TUN)"));
  l10n::Messages::load(l10n::Locale("en"));

  // Manual has no colour of its own: it takes the outline it is handed, while the other two ignore
  // it.
  const QColor outline(0x79, 0x74, 0x7E);
  EXPECT_EQ(modeColor(tun, outline), QColor("#4CAF50"));
  EXPECT_EQ(modeColor(systemProxy, outline), QColor("#2196F3"));
  EXPECT_EQ(modeColor(manual, outline), outline);
}

TEST_F(DashboardRules, MenuGeometry) {
  struct Row {
    const char* what;
    QRectF chip;
    double overlayWidth;
    double left, top, width;
  };
  // The width is the chip's, at least 126, and the top is 12 + 30 + 4 = 46. The left edge is the
  // chip's right edge less the width: 600 + 90 - 126 = 564. It is then kept between 8 and overlay
  // - width - 8: 760 + 90 - 126 = 724 becomes 800 - 126 - 8 = 666. With an overlay of 100 that
  // upper bound is -34, and the lower one wins.
  const std::vector<Row> rows = {
      {"narrow chip: 126 wide, right edges lined up", {600, 12, 90, 30}, 800, 564, 46, 126},
      {"wide chip: its own width", {500, 12, 180, 30}, 800, 500, 46, 180},
      {"exactly 126", {600, 12, 126, 30}, 800, 600, 46, 126},
      {"no room on the left: pushed to 8", {20, 12, 90, 30}, 800, 8, 46, 126},
      {"past the right edge: kept 8 inside", {760, 12, 90, 30}, 800, 666, 46, 126},
      {"overlay narrower than the menu: 8", {0, 12, 90, 30}, 100, 8, 46, 126},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const QRectF g = proxyModeMenuGeometry(r.chip, r.overlayWidth);
    EXPECT_DOUBLE_EQ(g.left(), r.left);
    EXPECT_DOUBLE_EQ(g.top(), r.top);
    EXPECT_DOUBLE_EQ(g.width(), r.width);
  }
}

Group group(std::string name, GroupType type, std::vector<std::string> members, std::optional<std::string> now = {}) {
  std::vector<Proxy> all;
  // Each member gets the same type, so DIRECT and REJECT can be told apart from ordinary nodes
  // only by their names.
  for (auto& m : members) all.push_back(Proxy{}.with(&Proxy::name, m, &Proxy::type, std::string("Shadowsocks")));
  return Group{}.with(&Group::name, std::move(name), &Group::type, type, &Group::all, records::List<Proxy>(all),
                      &Group::now, std::move(now));
}

TEST_F(DashboardRules, NodeTextAndBadgeTarget) {
  const Group selector = group("Proxy", GroupType::Selector, {"A", "B"});
  const Group autoGroup = group("Auto", GroupType::URLTest, {"A", "B"}, "B");
  const Group emptyNow = group("Proxy", GroupType::Selector, {"DIRECT", "", "C"});
  const Group global = group("GLOBAL", GroupType::Selector, {"DIRECT", "REJECT", "A"});
  using L = records::List<Group>;
  using M = SelectedMap;
  struct Row {
    const char* what;
    Mode mode;
    L groups;
    M selected;
    const char* text;
    std::optional<std::string> target;
  };
  // The text and the badge target read the same input but part in places: DIRECT has a text of its
  // own and can be tested, REJECT and GLOBAL are shown with no target, and a member found only by
  // falling back within the current group is shown but not tested. An automatic group's now comes
  // before the stored choice. Global mode needs the GLOBAL group, so a choice stored for another
  // group does not help it.
  const std::vector<Row> rows = {
      {"rule, selector with a stored choice", Mode::rule, L{selector}, M{{"Proxy", "A"}}, "A", "A"},
      {"rule, automatic group: its now wins", Mode::rule, L{autoGroup}, M{{"Auto", "A"}}, "B", "B"},
      {"rule, automatic group without now: the choice", Mode::rule, L{group("Auto", GroupType::Fallback, {"A"})},
       M{{"Auto", "A"}}, "A", "A"},
      {"global with DIRECT", Mode::global, L{global}, M{{"GLOBAL", "DIRECT"}}, "Bypass node", "DIRECT"},
      {"global with REJECT", Mode::global, L{global}, M{{"GLOBAL", "REJECT"}}, "Block network", std::nullopt},
      {"global with GLOBAL itself", Mode::global, L{global}, M{{"GLOBAL", "GLOBAL"}}, "GLOBAL", std::nullopt},
      {"rule, empty current: first ordinary member, no badge", Mode::rule, L{emptyNow}, M{}, "C", std::nullopt},
      {"rule, a group of built-ins only", Mode::rule, L{group("Proxy", GroupType::Selector, {"DIRECT"})}, M{},
       "No info", std::nullopt},
      {"global without the GLOBAL group", Mode::global, L{selector}, M{{"Proxy", "A"}}, "No info", std::nullopt},
      {"direct: the first stored choice", Mode::direct, L{}, M{{"Proxy", ""}, {"Other", "B"}}, "B", "B"},
      {"direct, nothing stored", Mode::direct, L{}, M{}, "No info", std::nullopt},
      {"rule without groups: a stored DIRECT", Mode::rule, L{}, M{{"x", "DIRECT"}}, "Bypass node", "DIRECT"},
      {"rule without groups: a stored REJECT is shown, not tested", Mode::rule, L{}, M{{"x", "REJECT"}},
       "Block network", std::nullopt},
      {"outside text unchanged", Mode::rule, L{}, M{{"x", "<b>x</b>"}}, "<b>x</b>", "<b>x</b>"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(currentNodeText(r.mode, r.groups, r.selected), QString::fromUtf8(r.text));
    EXPECT_EQ(delayBadgeTarget(r.mode, r.groups, r.selected), r.target);
  }
}

TEST_F(DashboardRules, NoCurrentGroupFallsBackInOrder) {
  // Direct mode has no current group; the lists below are what the fallbacks read.
  using L = records::List<Group>;
  // G1's now is built-in and so passed over, yet its member m1 does not win: the now of a later
  // group is tried before the members of an earlier one.
  const Group a = group("G1", GroupType::Selector, {"REJECT", "m1"}, "REJECT");
  const Group b = group("G2", GroupType::URLTest, {"m2"}, "m2");
  EXPECT_EQ(currentNodeName(Mode::direct, L{a, b}, {}), "m2");  // the first candidate not built-in
  EXPECT_EQ(delayBadgeTarget(Mode::direct, L{a, b}, {}), "m2");
  const Group c = group("G3", GroupType::Selector, {"DIRECT", "m3"});
  EXPECT_EQ(currentNodeName(Mode::direct, L{c}, {}), "m3");  // no candidates: the first ordinary member
  EXPECT_EQ(delayBadgeTarget(Mode::direct, L{c}, {}), "m3");
  const Group d = group("G4", GroupType::Selector, {"m4"}, "DIRECT");
  EXPECT_EQ(currentNodeName(Mode::direct, L{d}, {}), "m4");  // DIRECT is no candidate for the name
  EXPECT_EQ(delayBadgeTarget(Mode::direct, L{d}, {}), "DIRECT");  // but testable for the badge
}

TEST_F(DashboardRules, BadgeLook) {
  using Tone = DelayBadgeLook::Tone;
  struct Row {
    std::optional<std::int64_t> value;
    bool testing;
    const char* target;
    bool ring;
    const char* text;
    Tone tone;
  };
  // Null and 0 both show as not measured, -1 as a timeout. The ring follows testing alone, and an
  // earlier value stays in view meanwhile; the text is empty only when a test runs with no value
  // yet. The tone changes at 500 and at 1000.
  const std::vector<Row> rows = {
      {std::nullopt, false, "A", false, "--", Tone::secondary},
      {std::nullopt, true, "A", true, "", Tone::secondary},
      {0, false, "A", false, "--", Tone::secondary},
      {1, false, "A", false, "1 ms", Tone::good},
      {499, false, "A", false, "499 ms", Tone::good},
      {500, false, "A", false, "500 ms", Tone::fair},
      {999, false, "A", false, "999 ms", Tone::fair},
      {1000, true, "A", true, "1000 ms", Tone::poor},
      {-1, false, "A", false, "Timeout", Tone::secondary},
      {-1, false, "DIRECT", false, "-", Tone::secondary},
  };
  for (const Row& r : rows) {
    // -1 is a real value here, so an absent one is traced as -99.
    SCOPED_TRACE(testing::Message() << r.value.value_or(-99) << " " << r.testing << " " << r.target);
    const DelayBadgeLook l = delayBadgeLook(r.value, r.testing, r.target);
    EXPECT_EQ(l.ring, r.ring);
    EXPECT_EQ(l.text, r.text);
    EXPECT_EQ(l.tone, r.tone);
  }
  EXPECT_EQ(delayToneColor(Tone::good, Qt::gray), QColor("#4CAF50"));
  EXPECT_EQ(delayToneColor(Tone::fair, Qt::gray), QColor("#FF9800"));
  EXPECT_EQ(delayToneColor(Tone::poor, Qt::gray), QColor("#F44336"));
  EXPECT_EQ(delayTestId("https://t", "A"), "https://t|A");
}

TEST_F(DashboardRules, TvFocusOrderPutsTheOrderedMembersFirst) {
  // The column as laid out: a notice-free column of the start button, a
  // plain focusable (say a card's link), the two segments.
  const std::vector<std::optional<int>> members = {kStartButtonFocusOrder, std::nullopt, kGlobalSegmentFocusOrder,
                                                   kRuleSegmentFocusOrder};
  // The result holds positions in the input, not order numbers: the start button, then rule before
  // global though it is laid out after it, and the member without an order last. Where no member
  // has an order, the layout's own order stays.
  EXPECT_EQ(focusTraversalOrder(members), (std::vector<int>{0, 3, 2, 1}));
  EXPECT_EQ(focusTraversalOrder({std::nullopt, std::nullopt}), (std::vector<int>{0, 1}));
  EXPECT_EQ(focusTraversalOrder({}), std::vector<int>{});
}

TEST_F(DashboardRules, TheSegmentRowTakesAnArrowOnlyWhenFocusMoves) {
  // The two leaves share a row with 1 between them, rule on the left. The answer tells the caller
  // whether the key was used up.
  test::FakeFocusTree tree;
  auto* rule = tree.leaf(tree.root(), "rule", {0, 0, 100, 40});
  auto* global = tree.leaf(tree.root(), "global", {101, 0, 100, 40});
  tree.focus(rule);
  EXPECT_TRUE(segmentRowArrow(tree, Qt::Key_Right));
  EXPECT_EQ(tree.focusedNode(), global);
  EXPECT_FALSE(segmentRowArrow(tree, Qt::Key_Right));  // nothing to the right: passes on
  EXPECT_EQ(tree.focusedNode(), global);
  EXPECT_FALSE(segmentRowArrow(tree, Qt::Key_Down));   // not the row's key
  EXPECT_TRUE(segmentRowArrow(tree, Qt::Key_Left));
  EXPECT_EQ(tree.focusedNode(), rule);
}

}  // namespace
}  // namespace qirvo::screens
