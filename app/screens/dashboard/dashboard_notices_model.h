// The two notices of the dashboard's column: another VPN or proxy program
// seems to conflict (with "Ignore"), and neither the system proxy nor TUN is
// on (with "Enable system proxy"). Each decides by itself whether it shows.
#pragma once

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "app/network/conflict/network_conflict_notice.h"
#include "app/screens/dashboard/dashboard_view_model.h"

namespace qirvo::screens {

class NetworkConflictBannerModel : public qirvo::screens::DashboardViewModel {
  Q_OBJECT
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
 public:
  explicit NetworkConflictBannerModel(QObject* parent = nullptr) : DashboardViewModel(parent) {}
  bool shown() const { return notice_.has_value(); }
  QString message() const { return notice_ ? notice_->message : QString(); }
  // Ignores the notice shown (not awaited).
  Q_INVOKABLE void ignore();
 signals:
  void changed();

 protected:
  void attached() override;

 private:
  std::optional<network::NetworkConflictNotice> notice_;  // only one with signals
};

class LocalPortOnlyNoticeModel : public qirvo::screens::DashboardViewModel {
  Q_OBJECT
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
 public:
  explicit LocalPortOnlyNoticeModel(QObject* parent = nullptr) : DashboardViewModel(parent) {}
  bool shown() const { return shown_; }
  QString message() const;
  // Switches the system proxy back on (not awaited).
  Q_INVOKABLE void enableSystemProxy();
 signals:
  void changed();

 protected:
  void attached() override;

 private:
  bool shown_ = false;
  std::int64_t port_ = 7890;
};

}  // namespace qirvo::screens
