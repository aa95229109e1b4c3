/*
 * Looks up an icon's ligature name by scanning the table for its code point.
 */
#include "app/ui/format/icons.h"

namespace qirvo::ui {

QString iconGlyph(char32_t codePoint) {
  for (const IconGlyph& g : kIconGlyphs)
    if (g.codePoint == codePoint) return QString::fromLatin1(g.name.data(), static_cast<qsizetype>(g.name.size()));
  return {};
}

}  // namespace qirvo::ui
