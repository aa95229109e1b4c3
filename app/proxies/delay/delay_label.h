// What a proxy card shows for its delay, as data the view draws.
#pragma once

#include <QColor>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace qirvo::proxies {

struct DelayLabelContent {
  enum class Kind { icon, progress, text };
  Kind kind = Kind::icon;
  QString text;
  std::optional<QColor> color;  // none: the theme's text colour
  bool semibold = false;
  bool scaleDown = false;  // scaled down to fit its box
  int iconCodePoint = 0;   // of the Material icon font
  int size = 16;           // of the icon, or the progress ring's box
  int strokeWidth = 0;     // of the progress ring
  bool operator==(const DelayLabelContent&) const = default;
};

inline constexpr int kDelayAmberFromMs = 600;
inline constexpr int kDelayColorMixPercent = 18;

// none: an icon; 0: a running test; positive: "<ms> ms", green below 600 and
// amber from 600, mixed towards white (dark) or black (light); negative: "-"
// for the built-ins GLOBAL, DIRECT and REJECT, else "Timeout".
DelayLabelContent proxyDelayLabel(std::optional<std::int64_t> value, const std::string& proxyName, bool darkTheme);

}  // namespace qirvo::proxies
