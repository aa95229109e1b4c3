// How a card is drawn: its border, fill and content colours by type, selection
// and interaction, as colour roles of the scheme (with an alpha) so the
// matrix is decided without a window. A card without an action is inert: it
// draws as neither hovered, pressed nor focused.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace qirvo::ui {

class CommonCardTypes : public QObject {
  Q_OBJECT
 public:
  enum Type { Filled, Plain };
  Q_ENUM(Type)
};
using CommonCardType = CommonCardTypes::Type;

struct CardInteraction {
  bool focused = false;
  bool hovered = false;
  bool pressed = false;
};

// A colour of the scheme at an alpha; the muted role is the primary container at 30 %.
struct CardColor {
  QString role;
  int alpha = 255;
  bool operator==(const CardColor&) const = default;
};
inline constexpr const char* kMutedRole = "muted";

struct CardLook {
  double borderWidth = 0;  // 0: no border
  bool borderInside = false;
  CardColor border{};
  CardColor background{};
  CardColor foreground{};
  bool operator==(const CardLook&) const = default;
};

// The TV focus ring: the primary colour, 3 wide, drawn inside the shape.
struct FocusBorderSide {
  QString role = QStringLiteral("primary");
  double width = 3;
  bool inside = true;
};
inline FocusBorderSide tvFocusBorderSide() { return {}; }

CardLook commonCardLook(CommonCardType type, bool selected, bool interactive, CardInteraction state);

// A chip's kind: a press runs the action, or its delete control does.
class ChipTypes : public QObject {
  Q_OBJECT
 public:
  enum Type { Action, Delete };
  Q_ENUM(Type)
};
using ChipType = ChipTypes::Type;

// The border of a configuration field's card: the TV focus side on every edge
// while highlighted, else a 1-point line of the outline variant at 30 %.
struct FieldCardBorder {
  double width = 1;
  CardColor color{};
  bool operator==(const FieldCardBorder&) const = default;
};
FieldCardBorder configFieldCardBorder(bool highlighted);

// The statistic chip's surface: the plain surface in the light theme, a
// surface container in the dark one (where the plain surface would vanish
// into the page).
QString userStatChipSurfaceRole(bool dark);

// For the card view: the look as a map; each colour is {role, alpha} (the
// view resolves the roles in its colour scheme).
class CardLooks : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // borderWidth, borderInside, border, background, foreground.
  Q_INVOKABLE QVariantMap look(int type, bool selected, bool interactive, bool focused, bool hovered,
                               bool pressed) const;
  // width and color ({role, alpha}).
  Q_INVOKABLE QVariantMap fieldCardBorder(bool highlighted) const;
  Q_INVOKABLE QString statChipSurface(bool dark) const { return userStatChipSurfaceRole(dark); }
};

}  // namespace qirvo::ui
