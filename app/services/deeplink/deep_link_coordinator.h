#pragma once
// The app-wide coordinator of links and of the update dialog: it holds the
// container and the dialog presenter. The update half shows the announcement
// of a newer app and opens its URL; the link half (login and VPN-toggle
// links) joins it beside these members.
//
//   auto coordinator = container.read(deepLinkCoordinatorProvider);
//   co_await coordinator->showUpdateDialog(false);   // completes when it closes
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

#include "app/services/deeplink/app_links_listener.h"
#include "app/services/deeplink/update_dialog.h"
#include "app/state/provider/provider.h"
#include "app/ui/dialog_presenter.h"
#include "app/ui/navigator_handle.h"

namespace qirvo::services {

enum class CoordinatorLogLevel { warning, error };
using CoordinatorLog = std::function<void(CoordinatorLogLevel, const QString& tag, const QString& message)>;

class DeepLinkCoordinator {
 public:
  struct Dependencies {
    std::shared_ptr<ui::DialogPresenter> presenter;
    std::shared_ptr<AppLinksListener> links;
    CoordinatorLog log;  // default: the process-wide logger
  };
  DeepLinkCoordinator(state::ProviderContainer& container, Dependencies deps);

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

  state::ProviderContainer& container_;
  Dependencies deps_;
};

// Keep-alive; the presenter of uiContextProvider and appLinksListenerProvider.
extern const state::Provider<std::shared_ptr<DeepLinkCoordinator>> deepLinkCoordinatorProvider;

}  // namespace qirvo::services
