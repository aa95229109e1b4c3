#include "app/services/update/qr_link_dialog.h"

#include <QVariantMap>

#include "app/shell/logging/app_logger.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::services {

const state::Provider<QrLinkDialogStates> qrLinkDialogStatesProvider{
    "qrLinkDialogStatesProvider",
    [](state::Ref&) -> QrLinkDialogStates {
      return [](QString, std::optional<QrLinkRefresh>) -> std::shared_ptr<QrLinkDialogState> { return nullptr; };
    },
    state::Lifetime::keepAlive};

QCoro::Task<void> showQrLinkDialog(ui::ViewContextPtr context, QString url, std::optional<QrLinkRefresh> refresh) {
  if (!context) co_return;
  state::ProviderContainer* container = context->providerContainer();
  const std::shared_ptr<QrLinkDialogState> state =
      container ? container->read(qrLinkDialogStatesProvider)(url, std::move(refresh)) : nullptr;
  if (!state) {
    shell::AppLogger::logWarning(QStringLiteral("NAV"),
                                 QStringLiteral("No view model for the QR link dialog: the dialog is not shown"));
    co_return;
  }
  // The state lives in this frame until the dialog has closed, whichever way.
  ui::DialogContent content{ui::DialogKey::scanToVisit,
                            QVariantMap{{QStringLiteral("dialogModel"), QVariant::fromValue(state->dialogModel())}}};
  auto shown = ui::showAppDialog(*context, content, ui::DialogRoute{});
  co_await shown;
  state->dialogClosed();
}

}  // namespace qirvo::services
