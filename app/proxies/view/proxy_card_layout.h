// The extents of a proxy card, computed from text metrics before anything is
// laid out: the lists give every card its row's height, so these numbers are
// both the card's layout and the terms of its height.
//
//   const double w = delayLabelWidth(measure);
//   std::vector<double> rows = computeRowHeights(measure, 2, group.all, 300);
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "app/proxies/models/proxy_models.h"

namespace qirvo::ui {
class Measure;
}

namespace qirvo::proxies {

struct ProxyTagChip {
  QString label;
  QColor colour;
  bool operator==(const ProxyTagChip&) const = default;
};

// The text styles of the cards and headers, before the text scale (Measure
// applies it when it measures; scaledStyle gives the font a view draws with).
QFont proxyNameStyle(const ui::Measure& m);
QFont proxyDelayStyle(const ui::Measure& m);
QFont proxyTagStyle(const ui::Measure& m);
QFont groupTitleStyle(const ui::Measure& m);
QFont groupChipNameStyle(const ui::Measure& m);
QFont scaledStyle(const ui::Measure& m, const QFont& style);

// Line heights as Qt Quick lays a line of text out: with the font's leading
// and rounded up to whole pixels (Measure's heights have neither), so the
// computed extents agree with the items. Cached by font and text.
double quickLineHeight(const ui::Measure& m, const QString& text, const QFont& style);
double cardBodyLineHeight(const ui::Measure& m);   // of "X" in body-medium
double cardLabelLineHeight(const ui::Measure& m);  // of "X" in label-small
double cardTagHeight(const ui::Measure& m);        // of "X" in the tag style, plus its 2 px

// Wide enough for a four-digit delay and the time-out text of the language.
double delayLabelWidth(const ui::Measure& m);

// The chips of the proxy's "x-client-extra": {"content", "color"} objects with
// a non-empty trimmed content and a colour parseChipColour accepts, in order.
std::vector<ProxyTagChip> proxyTagChips(const Proxy& proxy);
QStringList proxyTagLabels(const Proxy& proxy);
// "#RRGGBB" or "#AARRGGBB", the "#" optional; anything else gives none.
std::optional<QColor> parseChipColour(const QString& text);

// The height the chips take when they wrap greedily in a card of that width;
// 0 for none, or when the width leaves no room beside the delay label.
double chipsWrapHeight(const ui::Measure& m, const QStringList& labels, double width);
// A chip's width before it is clamped: its label in the tag style plus 10.
double chipWidth(const ui::Measure& m, const QString& label);
// Where each chip goes in the card's bottom line, by the same greedy filling
// as chipsWrapHeight (lines tagHeight + 2 apart); empty when it counts no chips.
struct ChipPlace {
  double x = 0;
  double y = 0;
  double width = 0;
};
std::vector<ChipPlace> chipPlaces(const ui::Measure& m, const QStringList& labels, double width);
// The card's bottom line: the chips, or one line of tag or label text.
double tagLineHeight(const ui::Measure& m, const QStringList& labels, double width);
// One height per row of `columns` cards (0 counts as 1): the tallest card of the row.
std::vector<double> computeRowHeights(const ui::Measure& m, std::int64_t columns, const List<Proxy>& proxies,
                                      double cellWidth);

// The card's corner that tests the delay: absent on a built-in proxy whose
// delay is 0 (running) or failed.
bool hasDelayCornerTarget(const std::string& proxyName, std::optional<std::int64_t> delay);
// What a tap on the card does: the group's current proxy is tested, any other selected.
enum class ProxyCardTap { testDelay, select };
ProxyCardTap proxyCardTap(const std::string& proxyName, const std::optional<std::string>& selectedName);
// The fixed marker: an automatic group whose stored choice is this proxy.
bool showsFixedMarker(GroupType groupType, const std::string& proxyName, const std::optional<std::string>& storedName);

}  // namespace qirvo::proxies
