// The app's colour roles: Material 3 roles of the brand seed in light and dark.
// Qt's Material style knows only Material 2, so the roles are our own constants.
#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <span>
#include <string_view>

namespace qirvo::ui {

struct ColorRole {
  std::string_view name;
  QRgb light;
  QRgb dark;
};

// Every role, in the order Material lists them.
std::span<const ColorRole> colorRoles();
// The role's colour, or none for a name that is no role.
std::optional<QColor> schemeColor(std::string_view role, bool dark);
// Card border and divider: the scheme's outline at 20 % and 50 %.
QColor cardBorderColor(bool dark);
QColor dividerColor(bool dark);
// Whether a palette is a dark one (its window colour darker than mid-grey).
bool paletteIsDark(const QPalette& palette);

// `ColorScheme.roles.primary` and friends follow `dark`, which follows the
// application palette's lightness until it is set.
class ColorScheme : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY changed)
  Q_PROPERTY(QVariantMap roles READ roles NOTIFY changed)
  Q_PROPERTY(QColor cardBorder READ cardBorder NOTIFY changed)
  Q_PROPERTY(QColor divider READ divider NOTIFY changed)
 public:
  explicit ColorScheme(QObject* parent = nullptr);

  bool dark() const { return dark_; }
  void setDark(bool dark);
  QVariantMap roles() const { return dark_ ? darkRoles_ : lightRoles_; }
  QColor cardBorder() const { return cardBorderColor(dark_); }
  QColor divider() const { return dividerColor(dark_); }
  // An unknown role draws as invalid (transparent) rather than as a wrong colour.
  Q_INVOKABLE QColor color(const QString& role) const;
  bool followsSystem() const { return followsSystem_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void changed();

 private:
  void applyDark(bool dark);
  bool dark_ = false;
  bool followsSystem_ = true;
  QVariantMap lightRoles_;
  QVariantMap darkRoles_;
};

}  // namespace qirvo::ui
