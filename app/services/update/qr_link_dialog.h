#pragma once
// A web address shown as a QR code to scan with a phone, where opening a
// browser makes no sense (the TV layout), through the app's dialog route with
// its default (dismissible) settings.
#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

#include "app/ui/ports/view_context.h"

namespace qirvo::services {

// Offered by the dialog when given: fetches a fresh address.
using QrLinkRefresh = std::function<QCoro::Task<QString>()>;

// Completes when the dialog closes; without a context nothing is shown.
QCoro::Task<void> showQrLinkDialog(ui::ViewContextPtr context, QString url, std::optional<QrLinkRefresh> refresh);

}  // namespace qirvo::services
