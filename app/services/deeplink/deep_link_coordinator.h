#pragma once
// The app-wide coordinator of links and of the update dialog: it holds the
// container and the dialog presenter. The update half shows the announcement
// of a newer app and opens its URL. The link half handles login links (a link
// already being processed is ignored, and the app's loading flag is held while
// any is processed) and VPN-toggle links.
//
//   auto coordinator = container.read(deepLinkCoordinatorProvider);
//   co_await coordinator->showUpdateDialog(false);   // completes when it closes
//   coordinator->bindLoginCallback();                 // before the first link
//   coordinator->bindVpnToggle();
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "app/account/login_from_url_service.h"
#include "app/services/deeplink/app_links_listener.h"
#include "app/services/deeplink/update_dialog.h"
#include "app/state/provider/provider.h"
#include "app/ui/ports/dialog_presenter.h"
#include "app/ui/ports/navigator_handle.h"

namespace qirvo::services {

enum class CoordinatorLogLevel { info, warning, error };
using CoordinatorLog = std::function<void(CoordinatorLogLevel, const QString& tag, const QString& message)>;

class DeepLinkCoordinator {
 public:
  struct Dependencies {
    std::shared_ptr<ui::DialogPresenter> presenter;
    std::shared_ptr<AppLinksListener> links;
    CoordinatorLog log;  // default: the process-wide logger
    // VpnController.setRunning; default: vpnControllerProvider's, read at each use.
    std::function<QCoro::Task<void>(ui::ViewContextPtr context, bool on)> setVpnRunning = {};
  };
  DeepLinkCoordinator(state::ProviderContainer& container, Dependencies deps);
  ~DeepLinkCoordinator();
  DeepLinkCoordinator(const DeepLinkCoordinator&) = delete;
  DeepLinkCoordinator& operator=(const DeepLinkCoordinator&) = delete;

  // The listener's login callback, and the slot of links forwarded by a second
  // instance: those are dispatched by their form like any incoming link.
  void bindLoginCallback();
  void bindVpnToggle();
  // `superseded` at once for a link already being processed; else the
  // presenter's result, or its failure once the blocking has ended and the
  // link is released.
  QCoro::Task<account::LoginFromUrlResult> handleLoginCallbackUrl(QString link);
  // Starts a stopped VPN, stops a running one; ignored while it changes.
  QCoro::Task<void> handleVpnToggleLink();
  void beginLoginBlocking();
  void endLoginBlocking();

  const std::set<QString>& inFlight() const { return inFlight_; }
  int blockingCount() const { return blockingCount_; }
  // AppState.loading as it was when the first of the links being processed began.
  std::optional<bool> savedLoading() const { return savedLoading_; }

  // Nothing without an update. Without a navigator context: the UPDATE
  // warning. Else the dialog, closable by tap outside and back only when not
  // forced; completes when it closes (after "Update Now" has run when that
  // closed it).
  QCoro::Task<void> showUpdateDialog(bool force);
  // The dialog's content for the current announcement.
  UpdateDialogModel buildUpdateDialog(bool force) const;
  // An empty URL shows downloadFailed; else openUpdateUrl on the navigator's
  // context, the dialog's own when the navigator has none.
  QCoro::Task<void> onUpdateNow(ui::ViewContextPtr dialogContext);
  // TV layout: the URL as a QR code. Else opened in the browser when the host
  // can (http and https only); failures are the UPDATE error line.
  QCoro::Task<void> openUpdateUrl(ui::ViewContextPtr context, QString url);

  const std::shared_ptr<ui::DialogPresenter>& presenter() const { return deps_.presenter; }
  const std::shared_ptr<AppLinksListener>& links() const { return deps_.links; }

 private:
  ui::ViewContextPtr navigatorContext() const;
  void log(CoordinatorLogLevel level, const QString& message) const;
  void log(CoordinatorLogLevel level, const char* tag, const QString& message) const;
  QCoro::Task<void> dropLoginResult(QString link);
  QCoro::Task<void> setVpnRunning(ui::ViewContextPtr context, bool on);

  state::ProviderContainer& container_;
  Dependencies deps_;
  std::set<QString> inFlight_;
  int blockingCount_ = 0;
  std::optional<bool> savedLoading_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Keep-alive; the presenter of uiContextProvider and appLinksListenerProvider.
extern const state::Provider<std::shared_ptr<DeepLinkCoordinator>> deepLinkCoordinatorProvider;

}  // namespace qirvo::services
