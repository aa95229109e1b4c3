#pragma once
// A web address shown as a QR code to scan with a phone, where opening a
// browser makes no sense (the TV layout), through the app's dialog route with
// its default (dismissible) settings.
//
// The dialog's view model belongs to the views' layer: the composition root
// binds qrLinkDialogStatesProvider to the factory of the account views.
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/state/provider/provider.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::services {

// Offered by the dialog when given: fetches a fresh address, or none (the
// caller has shown why).
using QrLinkRefresh = std::function<QCoro::Task<std::optional<QString>>()>;

// The view model of one open dialog.
class QrLinkDialogState {
 public:
  virtual ~QrLinkDialogState() = default;
  // What the dialog's view receives as its dialogModel.
  virtual QObject* dialogModel() = 0;
  // The dialog is gone: a refresh still running changes nothing.
  virtual void dialogClosed() = 0;
};

using QrLinkDialogStates =
    std::function<std::shared_ptr<QrLinkDialogState>(QString url, std::optional<QrLinkRefresh> refresh)>;

// Makes no state until the root binds it: the dialog is then not shown.
extern const state::Provider<QrLinkDialogStates> qrLinkDialogStatesProvider;

// Completes when the dialog closes; without a context, or without a state
// from the context's container, nothing is shown (a "NAV" warning).
QCoro::Task<void> showQrLinkDialog(ui::ViewContextPtr context, QString url, std::optional<QrLinkRefresh> refresh);

}  // namespace qirvo::services
