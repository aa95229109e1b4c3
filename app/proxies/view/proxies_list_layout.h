// The grouped list of the proxies page as numbers: the height of a group
// header, the extents and offsets of every item, which header is pinned at a
// scroll offset, and the rows of the global-mode grid. Offsets are measured
// from the top of the list content, inside its 16 px padding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/proxies/models/proxy_view_models.h"

namespace qirvo::ui {
class Measure;
}

namespace qirvo::proxies {

inline constexpr double kListPadding = 16;
inline constexpr double kCardGap = 8;
inline constexpr double kFooterExtent = 56;

// Cached per Measure: a new theme or text scale is a new Measure.
double groupHeaderExtent(const ui::Measure& m);
// The header's two lines: its title and its chip's name.
double groupTitleLineHeight(const ui::Measure& m);
double groupChipLineHeight(const ui::Measure& m);

// One item of the grouped list: a group's header, the 8 px spacer, its block
// of cards, or the footer after the last group.
struct ProxiesListItem {
  enum class Kind { header, spacer, block, footer };
  Kind kind = Kind::spacer;
  std::string groupName;
  std::vector<double> rowHeights;  // block
  double factor = 0;               // block: 0 collapsed .. 1 expanded
  bool hasMembers = false;         // block
};

struct ProxiesListLayout {
  std::vector<double> extents;
  std::vector<double> headerOffsets;
  std::unordered_map<std::string, double> headerOffsetByGroup;
  std::unordered_map<std::string, double> blockOffsetByGroup;
  double totalExtent = 0;
};

// A block's extent at its factor: its rows, 8 px after each, scaled.
double blockExtent(const std::vector<double>& rowHeights, double factor, bool hasMembers);
ProxiesListLayout computeListLayout(const std::vector<ProxiesListItem>& items, double headerExtent);
// -1 before the first header (or without headers), else the last header at or above pixels.
std::int64_t findHeaderIndex(const std::vector<double>& headerOffsets, double pixels);
ProxiesListHeaderSelectorState pinnedHeaderState(const ProxiesListLayout& layout, double pixels,
                                                 double headerExtent,
                                                 std::optional<std::int64_t> forcedIndex = std::nullopt);

// A row of cards: its top from the content's top (padding included) and height.
struct GridRow {
  double top = 0;
  double height = 0;
};
// The global-mode grid: 16 px padding, 8 px after every row.
std::vector<GridRow> globalGridRows(const std::vector<double>& rowHeights);
double globalGridExtent(const std::vector<double>& rowHeights);

// The cell width for a content width and column count (0 counts as 1); never negative.
double proxyCellWidth(double contentWidth, std::int64_t columns);

}  // namespace qirvo::proxies
