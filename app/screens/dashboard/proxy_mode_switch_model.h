// The proxy-mode chip in the dashboard's corner: the mode it shows, whether a
// switch runs, and its menu, a popup placed under the chip and removed with it.
#pragma once

#include <QColor>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QUrl>

#include <optional>

#include "app/core/lifecycle/proxy_mode.h"
#include "app/screens/dashboard/dashboard_view_model.h"
#include "app/screens/dashboard/proxy_mode_switching.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/route.h"

namespace qirvo::screens {

class ProxyModeSwitchModel : public qirvo::screens::DashboardViewModel {
  Q_OBJECT
  // No effective mode yet: the chip is not drawn.
  Q_PROPERTY(bool available READ available NOTIFY shownChanged)
  Q_PROPERTY(int mode READ mode NOTIFY shownChanged)  // a ProxyModeChipMode
  Q_PROPERTY(QString label READ label NOTIFY shownChanged)
  Q_PROPERTY(QColor outline READ outline WRITE setOutline NOTIFY outlineChanged)
  Q_PROPERTY(QColor dotColor READ dotColor NOTIFY shownChanged)
  Q_PROPERTY(bool switching READ switching NOTIFY shownChanged)
  Q_PROPERTY(bool menuOpen READ menuOpen NOTIFY menuOpenChanged)
  // The chip's box, which the menu is placed under.
  Q_PROPERTY(QQuickItem* chip READ chip WRITE setChip NOTIFY chipChanged)

 public:
  explicit ProxyModeSwitchModel(QObject* parent = nullptr);
  ~ProxyModeSwitchModel() override;

  bool available() const { return effective_.has_value(); }
  int mode() const { return enums::enumIndex(shownMode()); }
  ProxyModeChipMode shownMode() const;
  QString label() const { return modeLabel(shownMode()); }
  QColor outline() const { return outline_; }
  void setOutline(const QColor& outline);
  QColor dotColor() const { return modeColor(shownMode(), outline_); }
  bool switching() const { return switching_.has_value(); }
  bool menuOpen() const { return menu_ != nullptr; }
  QQuickItem* chip() const { return chip_; }
  void setChip(QQuickItem* chip);

  // A tap on the chip: opens the menu when closed, closes it when open;
  // nothing while a switch runs.
  Q_INVOKABLE void tap();
  // What the menu's choice does (the menu calls it through its route).
  void choose(ProxyModeChipMode from, ProxyModeChipMode to);

  static QUrl menuUrl();

 signals:
  void shownChanged();
  void outlineChanged();
  void menuOpenChanged();
  void chipChanged();

 protected:
  void attached() override;

 private:
  void openMenu();
  void closeMenu();

  std::optional<ProxyModeChipMode> effective_;
  std::optional<ProxyModeSwitchingState> switching_;
  QColor outline_;
  QPointer<QQuickItem> chip_;
  QPointer<ui::Route> menu_;
};

// One mode's label and dot colour, for the menu's entries.
class ProxyModeLabels : public QObject {
  Q_OBJECT
  Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY changed)
  Q_PROPERTY(QColor outline READ outline WRITE setOutline NOTIFY changed)
  Q_PROPERTY(QString label READ label NOTIFY changed)
  Q_PROPERTY(QColor dotColor READ dotColor NOTIFY changed)
 public:
  using QObject::QObject;
  int mode() const { return enums::enumIndex(mode_); }
  void setMode(int mode);
  QColor outline() const { return outline_; }
  void setOutline(const QColor& c);
  QString label() const { return modeLabel(mode_); }
  QColor dotColor() const { return modeColor(mode_, outline_); }
 signals:
  void changed();

 private:
  ProxyModeChipMode mode_ = ProxyModeChipMode::tun;
  QColor outline_;
};

}  // namespace qirvo::screens
