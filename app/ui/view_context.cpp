#include "app/ui/view_context.h"

namespace qirvo::ui {

void showAppMessage(const ViewContext& context, const QString& text) {
  if (AppMessageOverlay* overlay = context.messageOverlay()) overlay->show(text);
}

QCoro::Task<std::optional<QVariant>> showAppDialog(ViewContext& context, DialogContent content, DialogRoute route) {
  return context.pushDialog(std::move(content), route);
}

}  // namespace qirvo::ui
