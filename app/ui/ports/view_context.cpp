/*
 * Forwards messages and dialogs to whatever the given context offers: its overlay, if any, and its
 * own pushDialog().
 */
#include "app/ui/ports/view_context.h"

namespace qirvo::ui {

void showAppMessage(const ViewContext& context, const QString& text) {
  if (AppMessageOverlay* overlay = context.messageOverlay()) overlay->show(text);
}

QCoro::Task<std::optional<QVariant>> showAppDialog(ViewContext& context, DialogContent content, DialogRoute route) {
  return context.pushDialog(std::move(content), route);
}

QCoro::Task<std::optional<QVariant>> ViewContext::pushBuiltDialog(DialogBuilder builder, DialogRoute route) {
  // This default has no route yet, so the builder receives this context; an override can pass the
  // dialog's own.
  DialogContent content = builder(*this);
  co_return co_await showAppDialog(*this, std::move(content), std::move(route));
}

}  // namespace qirvo::ui
