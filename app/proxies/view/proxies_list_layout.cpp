/*
 * Computes where the items of the proxies list sit, from row heights and text measurements alone.
 * computeListLayout walks the items once with a running sum, and pinnedHeaderState later reads the
 * header offsets it left, searching them with findHeaderIndex. Both take the header extent as an
 * argument and must get the same value, or the pinned header is pushed at the wrong scroll
 * position. The global grid has its own pair of functions, which must agree on padding and gaps.
 */
#include "app/proxies/view/proxies_list_layout.h"

#include <QFont>
#include <algorithm>
#include <numeric>

#include "app/proxies/view/proxy_card_layout.h"
#include "app/ui/cards/emoji_text.h"
#include "app/ui/format/measure.h"

namespace qirvo::proxies {

namespace {
// Takes the tallest of three sample glyphs, with the flag measured in the emoji font, so the line
// height does not depend on which scripts a name mixes.
double tallestLine(const ui::Measure& m, const QFont& style) {
  QFont emoji = style;
  emoji.setFamilies({QString::fromLatin1(ui::kEmojiFontFamily)});
  return std::max({quickLineHeight(m, QStringLiteral("国"), style), quickLineHeight(m, QStringLiteral("X"), style),
                   quickLineHeight(m, QStringLiteral("🇯🇵"), emoji)});
}
}  // namespace

double groupHeaderExtent(const ui::Measure& m) {
  // One entry: the Measure the page uses now.
  static const ui::Measure* cachedFor = nullptr;
  // Compared along with the address, so a Measure with a different scale at the same address is
  // measured again.
  static double cachedScale = 0;
  static double cached = 0;
  if (cachedFor == &m && cachedScale == m.textScale()) return cached;
  const double t = tallestLine(m, groupTitleStyle(m));
  const double s = tallestLine(m, groupChipNameStyle(m));
  // The two text lines with their gaps get at least 44, then 32 is added: lines of 24 and 18 give
  // 50 + 32 = 82, while lines of 14 and 12 give 44 + 32 = 76.
  cached = std::max(t + 4 + s + 4, 44.0) + 28 + 4;
  cachedFor = &m;
  cachedScale = m.textScale();
  return cached;
}

double groupTitleLineHeight(const ui::Measure& m) { return tallestLine(m, groupTitleStyle(m)); }
double groupChipLineHeight(const ui::Measure& m) { return tallestLine(m, groupChipNameStyle(m)); }

double blockExtent(const std::vector<double>& rowHeights, double factor, bool hasMembers) {
  if (factor <= 0 || !hasMembers) return 0;
  // The last row has a gap after it too: rows of 60 and 60 make 136, and a factor of 0.5 gives 68.
  const double full = std::accumulate(rowHeights.begin(), rowHeights.end(), 0.0) +
                      static_cast<double>(rowHeights.size()) * kCardGap;
  return full * factor;
}

ProxiesListLayout computeListLayout(const std::vector<ProxiesListItem>& items, double headerExtent) {
  ProxiesListLayout layout;
  layout.extents.reserve(items.size());
  double sum = 0;
  for (const ProxiesListItem& item : items) {
    double extent = 0;
    switch (item.kind) {
      case ProxiesListItem::Kind::header:
        layout.headerOffsets.push_back(sum);
        // emplace keeps the first offset if a group name comes twice, while headerOffsets gets an
        // entry for each header.
        layout.headerOffsetByGroup.emplace(item.groupName, sum);
        extent = headerExtent;
        break;
      case ProxiesListItem::Kind::spacer:
        extent = kCardGap;
        break;
      case ProxiesListItem::Kind::block:
        layout.blockOffsetByGroup.emplace(item.groupName, sum);
        extent = blockExtent(item.rowHeights, item.factor, item.hasMembers);
        break;
      case ProxiesListItem::Kind::footer:
        extent = kFooterExtent;
        break;
    }
    layout.extents.push_back(extent);
    sum += extent;
  }
  layout.totalExtent = sum;
  return layout;
}

// Binary search, so the offsets must ascend. The two early returns establish the loop's invariant.
// With offsets 0, 100, 300 and pixels 150, mid is 1, lo moves to 1 and the result is 1.
std::int64_t findHeaderIndex(const std::vector<double>& offsets, double pixels) {
  if (offsets.empty() || pixels < offsets.front()) return -1;
  if (pixels >= offsets.back()) return static_cast<std::int64_t>(offsets.size()) - 1;
  std::size_t lo = 0, hi = offsets.size() - 1;  // offsets[lo] <= pixels < offsets[hi]
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (offsets[mid] <= pixels)
      lo = mid;
    else
      hi = mid;
  }
  return static_cast<std::int64_t>(lo);
}

ProxiesListHeaderSelectorState pinnedHeaderState(const ProxiesListLayout& layout, double pixels, double headerExtent,
                                                 std::optional<std::int64_t> forcedIndex) {
  const auto count = static_cast<std::int64_t>(layout.headerOffsets.size());
  std::int64_t i = forcedIndex ? *forcedIndex : findHeaderIndex(layout.headerOffsets, pixels);
  // Turns the -1 found above the first header into 0; an empty list also reports 0, so the index
  // alone does not prove that a header exists.
  i = count == 0 ? 0 : std::clamp<std::int64_t>(i, 0, count - 1);
  double push = 0;
  if (i + 1 < count) {
    const double next = layout.headerOffsets[static_cast<std::size_t>(i + 1)];
    // The push begins once the next header is less than a header and a gap away. With an extent of
    // 76 and the next header at 300, start is 216, so pixels 250 pushes by 34.
    const double start = next - headerExtent - kCardGap;
    if (start < pixels && pixels < next) push = pixels - start;
  }
  return {.offset = std::max(0.0, push), .currentIndex = i};
}

std::vector<GridRow> globalGridRows(const std::vector<double>& rowHeights) {
  std::vector<GridRow> rows;
  rows.reserve(rowHeights.size());
  double top = kListPadding;
  for (double h : rowHeights) {
    rows.push_back({top, h});
    top += h + kCardGap;
  }
  return rows;
}

// Rows of 60 and 70 give 32 + 130 + 16 = 178, the last gap included; globalGridRows puts their
// tops at 16 and 84.
double globalGridExtent(const std::vector<double>& rowHeights) {
  return 2 * kListPadding + std::accumulate(rowHeights.begin(), rowHeights.end(), 0.0) +
         static_cast<double>(rowHeights.size()) * kCardGap;
}

double proxyCellWidth(double contentWidth, std::int64_t columns) {
  const double c = columns <= 0 ? 1 : static_cast<double>(columns);
  // Only the gaps between columns are taken off: 400 wide with 3 columns gives (400 - 16) / 3 =
  // 128.
  return std::max(0.0, (contentWidth - (c - 1) * kCardGap) / c);
}

}  // namespace qirvo::proxies
