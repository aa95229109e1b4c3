#include "app/services/update/qr_link_dialog.h"

#include <QVariantMap>

namespace qirvo::services {

QCoro::Task<void> showQrLinkDialog(ui::ViewContextPtr context, QString url, std::optional<QrLinkRefresh> refresh) {
  if (!context) co_return;
  // The refresh callback stays with the caller's frame, which outlives the dialog.
  ui::DialogContent content{ui::DialogKey::scanToVisit, QVariantMap{{"url", url}, {"canRefresh", refresh.has_value()}}};
  const ui::DialogRoute route{};
  auto shown = ui::showAppDialog(*context, content, route);
  co_await shown;
}

}  // namespace qirvo::services
