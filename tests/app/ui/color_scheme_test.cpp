/*
 * Pins the colour roles in light and dark, the two colours derived from the outline role, and the
 * object that exposes the roles and signals when brightness changes. The free functions are tested
 * first, by exact values and by a rule over the whole role table; the object is then checked to
 * return the same colours.
 */
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <set>

#include "app/ui/format/color_scheme.h"

namespace qirvo::ui {
namespace {

// value() throws for an unknown role, so a misspelt name fails the test instead of comparing a
// default colour. Upper case matches the literals in the tables.
QString hex(std::string_view role, bool dark) { return schemeColor(role, dark).value().name(QColor::HexRgb).toUpper(); }

TEST(ColorScheme, KnownRolesOfTheSeedInLightAndDark) {
  struct Row {
    std::string_view role;
    const char* light;
    const char* dark;
  };
  // Roles the generator leaves alone in dark, and ones the slate palette takes.
  for (const Row& r : {Row{"primary", "#3F4FC6", "#BCC2FF"}, Row{"onPrimary", "#FFFFFF", "#00189A"},
                       Row{"primaryContainer", "#5969E0", "#7686FF"}, Row{"secondaryContainer", "#C3C8FE", "#3E4370"},
                       Row{"tertiary", "#874E00", "#FFB871"}, Row{"error", "#BA1A1A", "#FFB4AB"},
                       Row{"inversePrimary", "#BCC2FF", "#4151C8"}, Row{"surface", "#FBF8FF", "#0F1419"},
                       Row{"onSurface", "#1A1B22", "#E2E8F0"}, Row{"outline", "#757685", "#4A5568"},
                       Row{"surfaceContainerHighest", "#E3E1EC", "#29374A"}, Row{"shadow", "#000000", "#000000"}}) {
    SCOPED_TRACE(r.role.data());
    EXPECT_EQ(hex(r.role, false), r.light);
    EXPECT_EQ(hex(r.role, true), r.dark);
  }
}

TEST(ColorScheme, TheThirteenSlateColoursEachTakeOneDarkRole) {
  const std::set<QString> slate{"#000000", "#2D3F56", "#4A5568", "#B0BEC5", "#E2E8F0", "#29374A", "#212D3E",
                                "#1A2332", "#141C26", "#0A0E12", "#2A3545", "#0B0F13", "#0F1419"};
  // A multiset, because a plain set would hide two roles taking the same slate colour.
  std::multiset<QString> taken;
  std::set<std::string_view> names;
  for (const ColorRole& r : colorRoles()) {
    EXPECT_TRUE(names.insert(r.name).second) << r.name.data() << " listed twice";
    EXPECT_EQ(qAlpha(r.light), 255);
    EXPECT_EQ(qAlpha(r.dark), 255);
    const QString dark = QColor::fromRgba(r.dark).name().toUpper();
    // Scrim stays black whatever the palette: it is not one of the thirteen.
    if (slate.contains(dark) && r.name != "scrim") taken.insert(dark);
  }
  // Equal totals and one hit per colour together mean a one-to-one match: thirteen colours,
  // thirteen roles.
  EXPECT_EQ(taken.size(), slate.size());
  for (const QString& c : slate) EXPECT_EQ(taken.count(c), 1u) << c.toStdString();
  EXPECT_FALSE(schemeColor("surfaceVariantish", false));
}

TEST(ColorScheme, CardBorderAndDividerAreTheOutlineFaded) {
  for (bool dark : {false, true}) {
    const QColor outline = *schemeColor("outline", dark);
    EXPECT_EQ(cardBorderColor(dark).rgb(), outline.rgb());
    EXPECT_NEAR(cardBorderColor(dark).alphaF(), 0.2, 0.005);
    EXPECT_EQ(dividerColor(dark).rgb(), outline.rgb());
    // Half opacity is not a whole step in eight bits (128 / 255 is about 0.502), hence the
    // tolerance.
    EXPECT_NEAR(dividerColor(dark).alphaF(), 0.5, 0.005);
  }
}

TEST(ColorScheme, TheObjectFollowsItsBrightness) {
  ColorScheme scheme;
  QSignalSpy changed(&scheme, &ColorScheme::changed);
  EXPECT_EQ(scheme.roles().value("primary").value<QColor>(), QColor("#3F4FC6"));
  scheme.setDark(true);
  // Setting the same brightness again must not signal, so two calls count as one change.
  scheme.setDark(true);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(scheme.roles().value("surface").value<QColor>(), QColor("#0F1419"));
  EXPECT_EQ(scheme.color("onSurfaceVariant"), QColor("#B0BEC5"));
  EXPECT_FALSE(scheme.color("nope").isValid());
}

}  // namespace
}  // namespace qirvo::ui
