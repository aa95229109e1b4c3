/*
 * Works out the fonts, widths and heights of proxy cards from text metrics, so rows can be sized
 * before a card exists. Theme fonts pass through scaledStyle before they are measured here, and
 * quickLineHeight supplies the line heights that the chip functions and finally computeRowHeights
 * add up. chipPlaces and chipsWrapHeight run the same filling loop, so a change to one belongs in
 * the other. The width and height caches are function statics without a lock, so callers stay on
 * one thread.
 */
#include "app/proxies/view/proxy_card_layout.h"

#include <QGuiApplication>
#include <QHash>
#include <QScreen>
#include <QTextLayout>
#include <limits>
#include <algorithm>
#include <cmath>

#include "app/l10n/message_lookup.h"
#include "app/ui/format/measure.h"

namespace qirvo::proxies {

namespace {

// Without points the theme's size stays. The spacing is absolute, so the text scale that
// scaledStyle applies later does not stretch it.
QFont styled(QFont f, double letterSpacing, int weight, std::optional<double> points = std::nullopt) {
  if (points) f.setPointSizeF(*points);
  f.setWeight(static_cast<QFont::Weight>(weight));
  f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  return f;
}

// Widths of short texts (chip labels) by font and text; a list of thousands
// of cards asks for the same few labels on every rebuild.
double cachedWidth(const ui::Measure& m, const QFont& style, const QString& text) {
  // The key holds the scaled font, so a new text scale or screen density makes new entries instead
  // of returning stale widths.
  static QHash<QString, double> widths;
  const QFont font = scaledStyle(m, style);
  const QString key = font.key() + QLatin1Char('\x1f') + text;
  auto it = widths.constFind(key);
  if (it != widths.constEnd()) return *it;
  // Dropping everything past the limit keeps changing labels from growing the cache for the life
  // of the process.
  if (widths.size() > 20000) widths.clear();
  QTextLayout layout(text, font);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  // The unbounded width keeps a long label on one line, so naturalTextWidth is the full width of
  // its text.
  line.setLineWidth(std::numeric_limits<float>::max());
  const double w = line.isValid() ? line.naturalTextWidth() : 0;
  layout.endLayout();
  widths.insert(key, w);
  return w;
}

// A string gives its bare characters without JSON quotes and null gives an empty text; other
// values give the text appendJsonText writes.
QString jsonText(const records::Json& j) {
  if (j.is_string()) return QString::fromStdString(j.get<std::string>());
  if (j.is_null()) return {};
  std::string out;
  records::appendJsonText(out, j);
  return QString::fromStdString(out);
}

}  // namespace

QFont proxyNameStyle(const ui::Measure& m) { return styled(m.theme().bodyMedium, 0.1, 600); }
QFont proxyDelayStyle(const ui::Measure& m) { return styled(m.theme().labelSmall, 0.1, 600); }
// The fixed 9 points replace label-small's own size, but the text scale still applies to them.
QFont proxyTagStyle(const ui::Measure& m) { return styled(m.theme().labelSmall, 0, 700, 9); }
QFont groupTitleStyle(const ui::Measure& m) { return styled(m.theme().titleMedium, 0.2, 600); }
// Changes the weight alone; styled would also overwrite the theme's letter spacing.
QFont groupChipNameStyle(const ui::Measure& m) {
  QFont f = m.theme().labelSmall;
  f.setWeight(QFont::Medium);
  return f;
}

QFont scaledStyle(const ui::Measure& m, const QFont& style) {
  // A whole pixel size: Qt Quick draws fractional sizes at the nearest one,
  // so the measured font and the drawn one are the same font.
  QFont f = style;
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
  // Points become pixels at dpi / 72: 9 points at scale 1 and 96 dpi give 12. The style must carry
  // a point size, since pointSizeF is -1 for a font set in pixels. The lower bound of 1 is there
  // because setPixelSize needs a positive value.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(style.pointSizeF() * m.textScale() * dpi / 72.0))));
  return f;
}

double quickLineHeight(const ui::Measure& m, const QString& text, const QFont& style) {
  static QHash<QString, double> heights;
  const QFont font = scaledStyle(m, style);
  const QString key = font.key() + QLatin1Char('\x1f') + text;
  auto it = heights.constFind(key);
  if (it != heights.constEnd()) return *it;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  double height = 0;
  // Nothing wraps, so only a forced break in the text starts another line; their heights add up.
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLeadingIncluded(true);
    line.setLineWidth(std::numeric_limits<float>::max());
    height += line.height();
  }
  layout.endLayout();
  // The small subtraction keeps floating-point noise from costing a pixel: 16.0000001 stays 16,
  // while 16.2 becomes 17.
  const double rounded = std::ceil(height - 1e-6);
  if (heights.size() > 1000) heights.clear();
  heights.insert(key, rounded);
  return rounded;
}

double cardBodyLineHeight(const ui::Measure& m) { return quickLineHeight(m, QStringLiteral("X"), m.theme().bodyMedium); }
double cardLabelLineHeight(const ui::Measure& m) { return quickLineHeight(m, QStringLiteral("X"), m.theme().labelSmall); }
double cardTagHeight(const ui::Measure& m) { return quickLineHeight(m, QStringLiteral("X"), proxyTagStyle(m)) + 2; }

double delayLabelWidth(const ui::Measure& m) {
  const QFont style = proxyDelayStyle(m);
  const QString timeout = l10n::lookupMessage(QStringLiteral("Timeout"), QStringLiteral("delayTimeout"));
  // The floor of 16 holds even when both texts measure narrower.
  return std::max({m.textSize(QStringLiteral("5000 ms"), style).width(), m.textSize(timeout, style).width(), 16.0});
}

std::optional<QColor> parseChipColour(const QString& text) {
  QString hex = text.startsWith(QLatin1Char('#')) ? text.mid(1) : text;
  if (hex.size() != 6 && hex.size() != 8) return std::nullopt;
  // toUInt alone would take a sign or a "0x" prefix.
  const bool digitsOnly = std::all_of(hex.begin(), hex.end(), [](QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
  });
  if (!digitsOnly) return std::nullopt;
  // No success flag is needed: the text is hex digits only, and eight of them just fit 32 bits.
  const quint32 value = hex.toUInt(nullptr, 16);
  if (hex.size() == 6) return QColor::fromRgb(value | 0xFF000000u);
  // fromRgba keeps the alpha that fromRgb would drop: "80FF0000" is red at alpha 128.
  return QColor::fromRgba(value);
}

std::vector<ProxyTagChip> proxyTagChips(const Proxy& proxy) {
  std::vector<ProxyTagChip> chips;
  const OpenJson* list = proxy.clientExtra.find("chips");
  if (!list || !list->json().is_array()) return chips;
  for (const records::Json& element : list->json()) {
    if (!element.is_object()) continue;
    const auto content = element.find("content");
    const QString label = content == element.end() ? QString() : jsonText(*content).trimmed();
    const auto color = element.find("color");
    const std::optional<QColor> colour =
        color == element.end() ? std::nullopt : parseChipColour(jsonText(*color));
    // An entry lacking a usable label or colour is skipped alone; the chips after it still count.
    if (label.isEmpty() || !colour) continue;
    chips.push_back({label, *colour});
  }
  return chips;
}

// Goes through proxyTagChips, so label i belongs to chip i and places computed from the labels
// match the chips.
QStringList proxyTagLabels(const Proxy& proxy) {
  QStringList labels;
  for (const ProxyTagChip& chip : proxyTagChips(proxy)) labels.push_back(chip.label);
  return labels;
}

double chipWidth(const ui::Measure& m, const QString& label) { return cachedWidth(m, proxyTagStyle(m), label) + 10; }

std::vector<ChipPlace> chipPlaces(const ui::Measure& m, const QStringList& labels, double width) {
  std::vector<ChipPlace> places;
  if (labels.isEmpty()) return places;
  const double available = width - 24 - 8 - delayLabelWidth(m);
  if (available <= 0) return places;
  const QFont style = proxyTagStyle(m);
  const double line = cardTagHeight(m) + 2;
  int lines = 1;
  double used = 0;
  for (const QString& label : labels) {
    // A label wider than the room is cut to it, so it fills one line by itself.
    const double x = std::clamp(cachedWidth(m, style, label) + 10, 0.0, available);
    if (used == 0) {
      places.push_back({0, (lines - 1) * line, x});
      used = x;
      continue;
    }
    const double start = used + 3;
    used = start + x;
    // With 100 available, chips of 40, 50 and 30 go to x 0, then 43 (ending at 93); the third
    // would end at 126, so it opens line two at x 0.
    if (used > available) {
      ++lines;
      used = x;
      places.push_back({0, (lines - 1) * line, x});
    } else {
      places.push_back({start, (lines - 1) * line, x});
    }
  }
  return places;
}

double chipsWrapHeight(const ui::Measure& m, const QStringList& labels, double width) {
  if (labels.isEmpty()) return 0;
  const double available = width - 24 - 8 - delayLabelWidth(m);
  if (available <= 0) return 0;
  const QFont style = proxyTagStyle(m);
  int lines = 1;
  double used = 0;
  for (const QString& label : labels) {
    const double x = std::clamp(cachedWidth(m, style, label) + 10, 0.0, available);
    if (used == 0) {
      used = x;
      continue;
    }
    used += 3 + x;
    if (used > available) {
      ++lines;
      used = x;
    }
  }
  // The gap lies only between lines: two lines of 14 take 30.
  return lines * cardTagHeight(m) + (lines - 1) * 2;
}

double tagLineHeight(const ui::Measure& m, const QStringList& labels, double width) {
  return std::max({chipsWrapHeight(m, labels, width), cardTagHeight(m), cardLabelLineHeight(m)});
}

std::vector<double> computeRowHeights(const ui::Measure& m, std::int64_t columns, const List<Proxy>& proxies,
                                      double cellWidth) {
  const std::size_t c = columns <= 0 ? 1 : static_cast<std::size_t>(columns);
  std::vector<double> rows;
  if (proxies.empty()) return rows;
  // Rounds up for a short last row: five proxies in two columns make three rows.
  rows.reserve((proxies.size() + c - 1) / c);
  // Without chips a card's bottom line is the same for every proxy.
  const double plainLine = std::max(cardTagHeight(m), cardLabelLineHeight(m));
  const double fixed = 16 + 2 * cardBodyLineHeight(m) + 4;
  for (std::size_t i = 0; i < proxies.size(); i += c) {
    double row = 0;
    for (std::size_t j = i; j < std::min(i + c, proxies.size()); ++j) {
      const Proxy& p = proxies[j];
      // The shortcut equals tagLineHeight for no labels and avoids reading the extras of a plain
      // proxy.
      const double line = p.clientExtra.empty() ? plainLine : tagLineHeight(m, proxyTagLabels(p), cellWidth);
      row = std::max(row, fixed + line);
    }
    rows.push_back(row);
  }
  return rows;
}

// A built-in proxy with no delay yet keeps its corner; only a known delay of 0 or less removes it.
bool hasDelayCornerTarget(const std::string& proxyName, std::optional<std::int64_t> delay) {
  if (!isBuiltInProxyName(proxyName)) return true;
  return !(delay && *delay <= 0);
}

// With no current proxy in the group, every tap selects.
ProxyCardTap proxyCardTap(const std::string& proxyName, const std::optional<std::string>& selectedName) {
  return selectedName && *selectedName == proxyName ? ProxyCardTap::testDelay : ProxyCardTap::select;
}

bool showsFixedMarker(GroupType groupType, const std::string& proxyName, const std::optional<std::string>& storedName) {
  return isAutoSelectGroupType(groupType) && storedName && *storedName == proxyName;
}

}  // namespace qirvo::proxies
