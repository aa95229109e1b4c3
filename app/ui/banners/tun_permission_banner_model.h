// The banner above every page while TUN mode is wanted but the core lacks
// the administrator permission: shown once start-up has completed, with an
// "Authorize" button that asks for the permission.
#pragma once

#include <QObject>
#include <QString>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include "app/state/provider/provider.h"

namespace qirvo::ui {

class TunPermissionBannerModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
  // The mobile layout has no band above the strip.
  Q_PROPERTY(bool mobile READ mobile NOTIFY mobileChanged)
  Q_PROPERTY(QString text READ text CONSTANT)
  Q_PROPERTY(QString actionLabel READ actionLabel CONSTANT)

 public:
  explicit TunPermissionBannerModel(QObject* parent = nullptr);
  void classBegin() override {}
  void componentComplete() override;
  void attach(state::ProviderContainer& container);

  bool shown() const { return shown_; }
  bool mobile() const { return mobile_; }
  QString text() const;
  QString actionLabel() const;
  // Not awaited; the operation logs and reports its own outcome.
  Q_INVOKABLE void authorize();

 signals:
  void shownChanged();
  void mobileChanged();

 private:
  state::ProviderContainer* container_ = nullptr;
  state::ProviderSubscription shownSub_;
  state::ProviderSubscription mobileSub_;
  bool shown_ = false;
  bool mobile_ = false;
};

}  // namespace qirvo::ui
