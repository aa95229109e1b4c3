#pragma once
// The "Scan to Visit" dialog: a web address as a QR code for a phone, where
// the TV layout would otherwise open a browser. With a refresh it offers
// "Refresh QR Code" for addresses that expire (one refresh at a time).
//
//   co_await services::showQrLinkDialog(context, url, refresh);   // opens it
#include <QCoroTask>
#include <QString>

#include <optional>

#include "app/services/update/qr_link_dialog.h"
#include "app/state/provider/provider.h"
#include "app/ui/dialogs/app_dialog.h"

namespace qirvo::account {

inline constexpr double kScanToVisitCodeSize = 200;

class ScanToVisitDialogState : public ui::AppDialogModel, public services::QrLinkDialogState {
  Q_OBJECT
  Q_PROPERTY(QString url READ url NOTIFY urlChanged)
  Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
  Q_PROPERTY(bool canRefresh READ canRefresh CONSTANT)
  Q_PROPERTY(QString hint READ hint CONSTANT)
  Q_PROPERTY(double codeSize READ codeSize CONSTANT)

 public:
  ScanToVisitDialogState(QString url, std::optional<services::QrLinkRefresh> refresh, QObject* parent = nullptr);

  QString url() const { return url_; }
  bool refreshing() const { return refreshing_; }
  bool canRefresh() const { return refresh_.has_value(); }
  QString hint() const;
  double codeSize() const { return kScanToVisitCodeSize; }
  // While its dialog is shown.
  bool mounted() const { return !closed() && !dialogClosed_; }

  // Nothing while a refresh runs or without one; else the refresh's URL
  // replaces the one shown, unless it gives none or the dialog has gone. A
  // failing refresh keeps the URL and passes its failure on.
  QCoro::Task<void> refresh();
  // The refresh button: a failure goes to the guarded zone.
  Q_INVOKABLE void pressRefresh();

  QObject* dialogModel() override { return this; }
  void dialogClosed() override { dialogClosed_ = true; }

 signals:
  void urlChanged();
  void refreshingChanged();

 private:
  void setRefreshing(bool on);
  void rebuildActions();

  QString url_;
  std::optional<services::QrLinkRefresh> refresh_;
  bool refreshing_ = false;
  bool dialogClosed_ = false;
};

// Binds services::qrLinkDialogStatesProvider to this dialog's state.
state::Override scanToVisitDialogStates();

}  // namespace qirvo::account
