/*
 * Derives translucent variants by replacing a colour's alpha and keeping its hue.
 */
#include "app/ui/format/color_variants.h"

#include <cmath>

namespace qirvo::ui {

QColor withAlpha(QColor c, int alpha) {
  c.setAlpha(alpha);
  return c;
}

QColor mutedColor(std::optional<QColor> primaryContainer, QColor primary) {
  // 0.3 * 255 is 76.5, which lround takes up to 77.
  return withAlpha(primaryContainer.value_or(primary), static_cast<int>(std::lround(0.3 * 255)));
}

}  // namespace qirvo::ui
