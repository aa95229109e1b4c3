// The home card's traffic row: revealed while the VPN is up and samples
// exist, over 250 ms either way; and the card's action, which opens the
// proxies page scrolled to the selection.
#pragma once

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

#include "app/screens/dashboard/dashboard_view_model.h"
#include "app/state/values/traffic.h"

namespace qirvo::screens {

class HomeCardsPanelModel : public qirvo::screens::DashboardViewModel {
  Q_OBJECT
  // 0 hidden, 1 shown: the row's height share and opacity.
  Q_PROPERTY(double reveal READ reveal NOTIFY revealChanged)
  Q_PROPERTY(QString upload READ upload NOTIFY trafficChanged)
  Q_PROPERTY(QString download READ download NOTIFY trafficChanged)

 public:
  explicit HomeCardsPanelModel(QObject* parent = nullptr);
  ~HomeCardsPanelModel() override;

  double reveal() const;
  double revealValue() const;  // before the curve
  bool revealing() const;      // the controller runs
  QString upload() const;
  QString download() const;

  // A tap on the card (outside its segments) or its focus keys.
  Q_INVOKABLE void open();

 signals:
  void revealChanged();
  void trafficChanged();

 protected:
  void attached() override;

 private:
  std::unique_ptr<ui::AnimationController> controller_;
  bool falling_ = false;
  std::optional<state::Traffic> last_;
};

}  // namespace qirvo::screens
