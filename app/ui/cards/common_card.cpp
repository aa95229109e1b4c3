/*
 * Decides card colours as role names with alphas, leaving the real colours to the view.
 * commonCardLook applies its rules in order of rank: an inert card loses its interaction, a filled
 * card returns early, focus outranks hover and press, and the rest get a thin border. CardLooks
 * repacks the results as maps, whose keys are what QML reads.
 */
#include "app/ui/cards/common_card.h"


namespace qirvo::ui {

CardLook commonCardLook(CommonCardType type, bool selected, bool interactive, CardInteraction state) {
  // Must come before the state is used, or a card without an action would still light up.
  if (!interactive) state = {};
  const bool active = state.hovered || state.pressed;
  CardLook look;
  look.foreground = {selected ? QStringLiteral("onSecondaryContainer") : QStringLiteral("onSurfaceVariant")};
  if (type == CommonCardType::Filled) {
    look.background = selected ? CardColor{QStringLiteral("secondaryContainer"), 204}
                               : CardColor{QStringLiteral("surfaceContainerHigh")};
    // A filled card ignores interaction and keeps borderWidth at 0; only selection changes its
    // fill, to 204 of 255, or 80 %.
    return look;
  }
  if (state.focused) {
    const FocusBorderSide side = tvFocusBorderSide();
    look.borderWidth = side.width;
    look.borderInside = side.inside;
    look.border = {side.role};
    look.background = selected ? CardColor{QStringLiteral("secondaryContainer")}
                               : CardColor{QString::fromLatin1(kMutedRole)};
    return look;
  }
  // The border is 1 wide with or without hover, so pointing at a card changes its colour and not
  // its size.
  look.borderWidth = 1;
  if (active) {
    look.border = {QStringLiteral("primary"), selected ? 204 : 153};
  } else {
    look.border = selected ? CardColor{QStringLiteral("primary")} : CardColor{QStringLiteral("surfaceContainerLowest")};
  }
  look.background = selected ? CardColor{QStringLiteral("secondaryContainer")}
                             : CardColor{QStringLiteral("surfaceContainerLow")};
  return look;
}

FieldCardBorder configFieldCardBorder(bool highlighted) {
  if (highlighted) {
    const FocusBorderSide side = tvFocusBorderSide();
    return {side.width, {side.role}};
  }
  // 30 % of 255 is 76.5, rounded up to 77.
  return {1, {QStringLiteral("outlineVariant"), 77}};
}

QString userStatChipSurfaceRole(bool dark) {
  return dark ? QStringLiteral("surfaceContainer") : QStringLiteral("surface");
}

namespace {
QVariantMap colorMap(const CardColor& c) { return {{QStringLiteral("role"), c.role}, {QStringLiteral("alpha"), c.alpha}}; }
}  // namespace

QVariantMap CardLooks::look(int type, bool selected, bool interactive, bool focused, bool hovered,
                            bool pressed) const {
  // The cast is unchecked: a number other than Filled takes the bordered path.
  const CardLook l = commonCardLook(static_cast<CommonCardType>(type), selected, interactive,
                                    {focused, hovered, pressed});
  return {{QStringLiteral("borderWidth"), l.borderWidth},
          {QStringLiteral("borderInside"), l.borderInside},
          {QStringLiteral("border"), colorMap(l.border)},
          {QStringLiteral("background"), colorMap(l.background)},
          {QStringLiteral("foreground"), colorMap(l.foreground)}};
}

QVariantMap CardLooks::fieldCardBorder(bool highlighted) const {
  const FieldCardBorder b = configFieldCardBorder(highlighted);
  return {{QStringLiteral("width"), b.width}, {QStringLiteral("color"), colorMap(b.color)}};
}

}  // namespace qirvo::ui
