#include <gtest/gtest.h>

#include "app/ui/cards/common_card.h"

namespace qirvo::ui {
namespace {

TEST(CommonCardLook, TheMatrixByTypeSelectionAndInteraction) {
  const CardColor primary{"primary"};
  const CardColor quiet{"surfaceContainerLowest"};
  const CardColor secondary{"secondaryContainer"};
  const CardColor low{"surfaceContainerLow"};
  const CardColor onSecondary{"onSecondaryContainer"};
  const CardColor onVariant{"onSurfaceVariant"};
  const CardColor muted{kMutedRole};
  const struct Row {
    const char* name;
    CommonCardType type;
    bool selected;
    bool interactive;
    CardInteraction state;
    CardLook look;
  } rows[] = {
      {"plain at rest", CommonCardType::Plain, false, true, {}, {1, false, quiet, low, onVariant}},
      {"plain selected", CommonCardType::Plain, true, true, {}, {1, false, primary, secondary, onSecondary}},
      {"plain hovered", CommonCardType::Plain, false, true, {.hovered = true},
       {1, false, {"primary", 153}, low, onVariant}},
      {"plain pressed selected", CommonCardType::Plain, true, true, {.pressed = true},
       {1, false, {"primary", 204}, secondary, onSecondary}},
      {"plain focused", CommonCardType::Plain, false, true, {.focused = true}, {3, true, primary, muted, onVariant}},
      {"plain focused selected", CommonCardType::Plain, true, true, {.focused = true},
       {3, true, primary, secondary, onSecondary}},
      {"plain focused wins over hover", CommonCardType::Plain, false, true, {true, true, true},
       {3, true, primary, muted, onVariant}},
      {"inert: hover, press and focus ignored", CommonCardType::Plain, false, false, {true, true, true},
       {1, false, quiet, low, onVariant}},
      {"inert selected", CommonCardType::Plain, true, false, {.hovered = true},
       {1, false, primary, secondary, onSecondary}},
      {"filled at rest", CommonCardType::Filled, false, true, {}, {0, false, {}, {"surfaceContainerHigh"}, onVariant}},
      {"filled selected", CommonCardType::Filled, true, true, {}, {0, false, {}, {"secondaryContainer", 204}, onSecondary}},
      {"filled focused has no border", CommonCardType::Filled, false, true, {.focused = true},
       {0, false, {}, {"surfaceContainerHigh"}, onVariant}},
  };
  for (const Row& r : rows) {
    const CardLook look = commonCardLook(r.type, r.selected, r.interactive, r.state);
    EXPECT_EQ(look, r.look) << r.name << ": border " << look.borderWidth << " " << look.border.role.toStdString()
                            << "/" << look.border.alpha << ", fill " << look.background.role.toStdString() << "/"
                            << look.background.alpha;
  }
}

TEST(CommonCardLook, TheTvFocusSideIsPrimaryThreeInside) {
  const FocusBorderSide side = tvFocusBorderSide();
  EXPECT_EQ(side.role, "primary");
  EXPECT_EQ(side.width, 3);
  EXPECT_TRUE(side.inside);
}

TEST(CommonCardLook, TheViewMapCarriesRolesAndAlphas) {
  CardLooks looks;
  const QVariantMap m = looks.look(CommonCardType::Plain, false, true, false, true, false);
  EXPECT_EQ(m.value("borderWidth").toDouble(), 1);
  EXPECT_EQ(m.value("border").toMap().value("role").toString(), "primary");
  EXPECT_EQ(m.value("border").toMap().value("alpha").toInt(), 153);
  EXPECT_EQ(m.value("foreground").toMap().value("role").toString(), "onSurfaceVariant");
}

TEST(ContentLooks, TheFieldCardBorderAndTheStatChipSurface) {
  EXPECT_EQ(configFieldCardBorder(true), (FieldCardBorder{3, {"primary"}})) << "the TV focus side";
  EXPECT_EQ(configFieldCardBorder(false), (FieldCardBorder{1, {"outlineVariant", 77}})) << "30 % of 255";
  EXPECT_EQ(userStatChipSurfaceRole(false), "surface");
  EXPECT_EQ(userStatChipSurfaceRole(true), "surfaceContainer");
  CardLooks looks;
  const QVariantMap m = looks.fieldCardBorder(false);
  EXPECT_EQ(m.value("width").toDouble(), 1);
  EXPECT_EQ(m.value("color").toMap().value("alpha").toInt(), 77);
}

}  // namespace
}  // namespace qirvo::ui
