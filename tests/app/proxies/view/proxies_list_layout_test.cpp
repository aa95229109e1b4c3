// The grouped list's extents, offsets and pinned header as pure numbers.
#include <gtest/gtest.h>

#include <QFont>

#include "app/proxies/view/proxies_list_layout.h"
#include "app/proxies/view/proxy_card_layout.h"
#include "app/ui/format/measure.h"
#include "tests/app/proxies/proxies_records.h"

namespace qirvo::proxies {
namespace {

// Five members in two columns need three rows, the last with one card. Heights depend on the font,
// so the expected values are built from the measured rows and not written out.
TEST(ProxiesListLayout, TwoColumnsOfFiveMembersAreThreeRowsAndAnEmptyCell) {
  const ui::Measure m(ui::TextTheme::fromBase(QFont()), 1.0, std::make_shared<ui::MeasureCache>());
  List<Proxy> five{test::proxy("A"), test::proxy("B"), test::proxy("C"), test::proxy("D"), test::proxy("E")};
  const std::vector<double> rows = computeRowHeights(m, 2, five, 300);
  ASSERT_EQ(rows.size(), 3u);
  const double sum = rows[0] + rows[1] + rows[2];
  // The 24 is 8 after each of the three rows, the last one included. The unfold factor then scales
  // the whole sum, gaps and all.
  EXPECT_DOUBLE_EQ(blockExtent(rows, 1, true), sum + 24);
  EXPECT_DOUBLE_EQ(blockExtent(rows, 0.5, true), (sum + 24) / 2);
  EXPECT_EQ(blockExtent(rows, 0, true), 0);
  EXPECT_EQ(blockExtent({}, 1, false), 0);
}

TEST(ProxiesListLayout, OffsetsRunThroughHeadersSpacersBlocksAndTheFooter) {
  const std::vector<ProxiesListItem> items{
      {ProxiesListItem::Kind::header, "A", {}, 0, false},
      {ProxiesListItem::Kind::spacer, "A", {}, 0, false},
      {ProxiesListItem::Kind::block, "A", {100, 50}, 1, true},
      {ProxiesListItem::Kind::header, "B", {}, 0, false},
      {ProxiesListItem::Kind::spacer, "B", {}, 0, false},
      {ProxiesListItem::Kind::block, "B", {100}, 0, true},
      {ProxiesListItem::Kind::footer, "", {}, 0, false},
  };
  const ProxiesListLayout l = computeListLayout(items, 80);
  // A's block is 100 + 8 + 50 + 8 = 166, and B's is 0 because its factor is 0. B's header
  // therefore starts at 80 + 8 + 166 = 254, its block at 254 + 88 = 342, and the footer's 56
  // brings the total to 398. A folded block still has an offset.
  EXPECT_EQ(l.extents, (std::vector<double>{80, 8, 166, 80, 8, 0, 56}));
  EXPECT_EQ(l.headerOffsets, (std::vector<double>{0, 254}));
  EXPECT_EQ(l.blockOffsetByGroup.at("A"), 88);
  EXPECT_EQ(l.blockOffsetByGroup.at("B"), 342);
  EXPECT_EQ(l.headerOffsetByGroup.at("B"), 254);
  EXPECT_EQ(l.totalExtent, 398);
}

TEST(FindHeaderIndex, TheLastHeaderAtOrAboveThePixels) {
  const std::vector<double> offsets{0, 300, 700};
  // A header counts from its own offset on: 299 still belongs to the first, 300 to the second.
  // Above the first header the result is -1, which callers must not use as an index.
  const std::pair<double, std::int64_t> rows[] = {{299, 0}, {300, 1}, {699, 1}, {700, 2}, {1000, 2},
                                                  {-5, -1}, {0, 0}};
  for (const auto& [pixels, index] : rows) EXPECT_EQ(findHeaderIndex(offsets, pixels), index) << pixels;
  EXPECT_EQ(findHeaderIndex({}, 10), -1);
  EXPECT_EQ(findHeaderIndex({50}, 49), -1);
}

TEST(PinnedHeaderState, TheNextHeaderPushesThePinnedOneUp) {
  ProxiesListLayout l;
  l.headerOffsets = {0, 300};
  struct Row {
    double pixels;
    double offset;
    std::int64_t index;
  };
  // The push starts at 300 - 80 - 8 = 212.
  const Row rows[] = {{200, 0, 0}, {212, 0, 0}, {213, 1, 0}, {250, 38, 0}, {299, 87, 0}, {300, 0, 1}, {-20, 0, 0}};
  // Past 212 the pinned header is pushed one for one, so 250 gives 250 - 212 = 38. At 300 the next
  // header takes over and the push starts again at 0. Above the top, -20 still gives the first
  // header and no push.
  for (const Row& r : rows) {
    const ProxiesListHeaderSelectorState s = pinnedHeaderState(l, r.pixels, 80);
    EXPECT_DOUBLE_EQ(s.offset, r.offset) << r.pixels;
    EXPECT_EQ(s.currentIndex, r.index) << r.pixels;
  }
  EXPECT_EQ(pinnedHeaderState(l, 400, 80, 0).currentIndex, 0) << "a forced index wins";
  EXPECT_EQ(pinnedHeaderState(l, 400, 80, 7).currentIndex, 1) << "clamped into the headers";
  EXPECT_EQ(pinnedHeaderState(ProxiesListLayout{}, 100, 80).currentIndex, 0);
}

TEST(GlobalGrid, RowsUnderThePaddingWithEightAfterEach) {
  const std::vector<GridRow> rows = globalGridRows({60, 80});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].top, 16);
  EXPECT_EQ(rows[1].top, 16 + 60 + 8);
  // The padding of 16 stands at both ends and each row carries its gap of 8, so 60 and 80 come to
  // 188.
  EXPECT_EQ(globalGridExtent({60, 80}), 16 + 60 + 8 + 80 + 8 + 16);
  EXPECT_EQ(proxyCellWidth(608, 2), 300);
  // Zero columns count as one, which avoids a division by zero and gives the full width.
  EXPECT_EQ(proxyCellWidth(608, 0), 608);
  EXPECT_EQ(proxyCellWidth(4, 3), 0) << "never negative";
}

}  // namespace
}  // namespace qirvo::proxies
