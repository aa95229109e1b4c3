/*
 * Checks that the icon font draws each entry of kIconGlyphs as a single glyph. iconGlyph turns a
 * code point into the icon's name, shaped lays that text out, and the glyph runs tell which font
 * and glyph were used.
 */
#include <QFont>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QTextLayout>
#include <gtest/gtest.h>
#include <set>

#include "app/ui/format/icons.h"

namespace qirvo::ui {
namespace {

// The glyphs the icon font draws for a text.
QList<QGlyphRun> shaped(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  return layout.glyphRuns();
}

TEST(Icons, EveryCodePointInTheTableIsOneGlyphOfTheIconFont) {
  // Stops here without the font, since Qt would substitute another family and fail every entry.
  ASSERT_TRUE(QFontDatabase::families().contains(Icons::family)) << "fonts-material-design-icons-iconfont";
  const QFont font(Icons::family, 24);
  std::set<char32_t> seen;
  for (const IconGlyph& g : kIconGlyphs) {
    SCOPED_TRACE(g.name.data());
    EXPECT_TRUE(seen.insert(g.codePoint).second) << "listed twice";
    const QString name = iconGlyph(g.codePoint);
    const QList<QGlyphRun> runs = shaped(name, font);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].rawFont().familyName(), Icons::family);
    ASSERT_EQ(runs[0].glyphIndexes().size(), 1) << "the name forms one ligature";
    // Glyph 0 is the font's missing-glyph shape.
    EXPECT_NE(runs[0].glyphIndexes()[0], 0u);
  }
  EXPECT_EQ(iconGlyph(0xE000), QString()) << "not in the table";
}

}  // namespace
}  // namespace qirvo::ui
