#pragma once
// The phone's side of QR login: a camera page that reads a computer's login
// code and lets the signed-in user approve or decline the request. Every
// accepted scan ends with the page closed (and a message when it failed).
// This platform has no camera module: qrScanSupportedProvider yields false,
// and the page then shows only that scanning is unavailable.
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "app/account/models/qr_login_models.h"
#include "app/services/api/api_client.h"
#include "app/state/provider/provider.h"

namespace qirvo::account {

// The session id of a computer's login code: a URI "qirvo://qr-login?sid=<id>"
// with a non-blank id (trimmed); none for anything else.
std::optional<QString> parseQrLoginPayload(const QString& text);

// The camera scanner (back camera, QR codes only); released with the page.
class QrCodeScanner {
 public:
  virtual ~QrCodeScanner() = default;
  // Stops the camera for good.
  virtual QCoro::Task<void> stop() = 0;
};

struct QrScanApprovalDependencies {
  std::shared_ptr<QrCodeScanner> scanner;
  std::function<QCoro::Task<services::ApiResponse<QrLoginResolveResult>>(QString sessionId)> resolve;
  std::function<QCoro::Task<services::ApiResponse<QrLoginActionResult>>(QString sessionId)> approve;
  std::function<QCoro::Task<services::ApiResponse<QrLoginActionResult>>(QString sessionId)> reject;
  // showConfirmDialog with the title, the message and the confirm label.
  std::function<QCoro::Task<std::optional<bool>>(QString title, QString message, QString confirmLabel)> confirm;
  std::function<void()> pop;                          // closes the page
  std::function<void(QString message)> showMessage;  // the dialog presenter's
};

class QrScanApprovalState : public QObject {
  Q_OBJECT
 public:
  explicit QrScanApprovalState(QrScanApprovalDependencies deps, QObject* parent = nullptr);
  ~QrScanApprovalState() override;

  // One detection event: its barcodes' raw texts, first first.
  void onDetection(const QStringList& rawTexts);
  QCoro::Task<void> handleScannedCode(QString text);
  // Pops the page, then shows the message when there is one.
  void close(std::optional<QString> message = std::nullopt);

  // The page has gone: the scanner is released.
  void dispose();
  bool mounted() const { return !disposed_ && !closed_; }
  bool handling() const { return handling_; }
  bool holdsScanner() const { return deps_.scanner != nullptr; }

 private:
  QrScanApprovalDependencies deps_;
  bool handling_ = false;
  bool disposed_ = false;
  bool closed_ = false;
};

// Whether this device can scan: the platform's System is read, and the
// answer here is always false.
class QrScanSupportedNotifier : public state::AsyncNotifier<bool> {
 public:
  QCoro::Task<bool> build() override;
};
extern const state::AsyncNotifierProvider<QrScanSupportedNotifier> qrScanSupportedProvider;

}  // namespace qirvo::account
