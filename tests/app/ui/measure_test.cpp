/*
 * Checks text measuring and its cache, the alpha variants of colours, and the accessors for theme,
 * measure and translations. Measure objects combine a theme and a text scale with a cache that can
 * be shared between them, and clearing that cache is what makes a new scale take effect.
 */
#include <QFontDatabase>
#include <gtest/gtest.h>

#include "app/l10n/l10n_locale.h"
#include "app/ui/format/color_variants.h"
#include "app/ui/format/context_accessors.h"
#include "app/ui/format/measure.h"
#include "tests/support/fake_ui.h"

namespace qirvo::ui {
namespace {

TEST(Measure, CachedHeightsAreMeasuredAgainOnlyAfterClear) {
  auto cache = std::make_shared<MeasureCache>();
  const TextTheme theme = TextTheme::fromBase(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  const Measure normal(theme, 1.0, cache);
  // Shares the cache with normal. Entries are keyed by name and not by scale, so whichever object
  // asks first fixes the height for both.
  const Measure large(theme, 2.0, cache);  // the text scale changed

  const double body = normal.bodyMediumHeight();
  const double label = normal.labelSmallHeight();
  EXPECT_GT(body, label);
  EXPECT_EQ(large.bodyMediumHeight(), body) << "cached under its name";
  EXPECT_GT(large.tagHeight(), normal.tagHeight()) << "the tag height is never cached";
  // The tag height is that of a bold 9 point line without letter spacing, plus 2.
  EXPECT_DOUBLE_EQ(normal.tagHeight(),
                   normal.textSize("X", [&] {
                     QFont f = theme.labelSmall;
                     f.setPointSizeF(9);
                     f.setWeight(QFont::Bold);
                     f.setLetterSpacing(QFont::AbsoluteSpacing, 0);
                     return f;
                   }()).height() + 2);

  cache->clear();
  // large asks first after the clear, so the new entry is made at scale 2.
  EXPECT_GT(large.bodyMediumHeight(), body) << "measured again at the new scale";
  EXPECT_GT(large.labelSmallHeight(), label);
}

TEST(Measure, TextSizeHasNoWidthLimit) {
  const Measure m(TextTheme::fromBase(QFont()), 1.0, std::make_shared<MeasureCache>());
  const QSizeF one = m.textSize("word", m.theme().bodyMedium);
  const QSizeF many = m.textSize(QString("word ").repeated(200), m.theme().bodyMedium);
  EXPECT_EQ(many.height(), one.height()) << "one line";
  // 200 copies of "word " on one line; the bound of 100 leaves room for spacing and rounding.
  EXPECT_GT(many.width(), 100 * one.width());
}

TEST(Measure, RequestedBeforeTheRootViewSetIt) {
  state::ProviderContainer c;
  try {
    requireMeasure(c);
    // Reached only if nothing was thrown; FAIL also leaves the test.
    FAIL() << "expected an error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Measure requested before initialization");
  }
  auto m = std::make_shared<Measure>(TextTheme::fromBase(QFont()), 1.0, c.read(measureCacheProvider));
  c.readNotifier(measureProvider)->set(m);
  // Compares pointers, so it must be the very object that was set.
  EXPECT_EQ(requireMeasure(c), m);
}

// The alpha is replaced, not multiplied: an input alpha of 1 still gives 204. The values are
// shares of 255, such as 0.8 for 204 and 0.6 for 153.
TEST(ColorVariants, ReplaceOnlyTheAlpha) {
  const QColor c(10, 20, 30, 255);
  struct Row {
    QColor got;
    int alpha;
  };
  for (const Row& row : {Row{fadedColor(c), 204}, Row{dimColor(c), 153}, Row{faintColor(c), 38},
                         Row{fadedColor(QColor(10, 20, 30, 1)), 204}}) {
    EXPECT_EQ(row.got.alpha(), row.alpha);
    // rgb() leaves the alpha out, so only the three colour channels are compared.
    EXPECT_EQ(row.got.rgb(), c.rgb());
  }
  EXPECT_EQ(mutedColor(QColor(1, 2, 3), QColor(9, 9, 9)), QColor(1, 2, 3, 77));
  EXPECT_EQ(mutedColor(std::nullopt, QColor(9, 9, 9)), QColor(9, 9, 9, 77)) << "no container: the primary";
}

TEST(ContextAccessors, TextThemeAndLocalizations) {
  test::FakeViewContext context;
  EXPECT_EQ(textThemeOf(context).bodyMedium.pointSizeF(), 14);
  EXPECT_EQ(textThemeOf(context).labelSmall.pointSizeF(), 11);
  // The catalogue is shared by the whole process, so the error can be checked only if nothing has
  // loaded one before this test.
  if (!l10n::Messages::current()) {
    EXPECT_THROW(localizationsOf(context), std::logic_error) << "before the root loaded a catalogue";
    l10n::Messages::load(l10n::Locale(QStringLiteral("en")));
  }
  EXPECT_EQ(&localizationsOf(context), l10n::Messages::current());
}

}  // namespace
}  // namespace qirvo::ui
