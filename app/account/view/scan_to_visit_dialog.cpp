/*
 * Keeps the shown URL, the refreshing flag and the dialog's buttons in step. A press runs
 * refresh() as a guarded task; setRefreshing() rebuilds the buttons around the fetch, and a new
 * URL is stored and signalled while the dialog is still up. The override at the end plugs this
 * model into the service's provider.
 */
#include "app/account/view/scan_to_visit_dialog.h"

#include <QPointer>

#include "app/l10n/messages.h"
#include "app/state/async/spawn_guarded.h"

namespace qirvo::account {

ScanToVisitDialogState::ScanToVisitDialogState(QString url, std::optional<services::QrLinkRefresh> refresh,
                                               QObject* parent)
    : ui::AppDialogModel(Fields{.title = l10n::Messages().scanQrCode()}, {}, parent),
      url_(std::move(url)),
      refresh_(std::move(refresh)) {
  rebuildActions();
}

QString ScanToVisitDialogState::hint() const { return l10n::Messages().scanQrCodeHint(); }

void ScanToVisitDialogState::rebuildActions() {
  std::vector<ui::DialogAction> actions;
  if (refresh_) {
    std::function<void()> onRefresh;
    // While a refresh runs the callback stays empty and busy is set, so the button remains visible
    // but has nothing to call.
    if (!refreshing_) onRefresh = [this] { pressRefresh(); };
    actions.push_back({.label = l10n::Messages().refreshQrCode(),
                       .onPressed = std::move(onRefresh),
                       .role = ui::DialogActionRole::Secondary,
                       .icon = QStringLiteral("view-refresh"),
                       .busy = refreshing_});
  }
  actions.push_back({.label = l10n::Messages().close(),
                     .onPressed = [this] { close(QVariant()); },
                     .role = ui::DialogActionRole::Cancel,
                     .autofocus = true});
  setActions(std::move(actions));
}

void ScanToVisitDialogState::setRefreshing(bool on) {
  if (refreshing_ == on) return;
  refreshing_ = on;
  rebuildActions();
  emit refreshingChanged();
}

QCoro::Task<void> ScanToVisitDialogState::refresh() {
  if (refreshing_ || !refresh_) co_return;
  setRefreshing(true);
  // The model may go with its dialog while the refresh runs.
  const QPointer<ScanToVisitDialogState> self(this);
  // Copied into the coroutine frame, so the running fetch does not depend on a member of a model
  // that may be destroyed.
  const services::QrLinkRefresh fetch = *refresh_;
  std::optional<QString> fresh;
  std::exception_ptr failure;
  try {
    fresh = co_await fetch();
  } catch (...) {
    failure = std::current_exception();
  }
  // Even with the model gone the failure is rethrown, so the awaiting caller still learns of it.
  if (!self) {
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  // An unchanged URL emits no signal.
  if (!failure && fresh && mounted() && *fresh != url_) {
    url_ = *fresh;
    emit urlChanged();
  }
  if (mounted()) setRefreshing(false);
  if (failure) std::rethrow_exception(failure);
}

void ScanToVisitDialogState::pressRefresh() { async::spawnGuarded(refresh(), "ScanToVisitDialog.refresh"); }

state::Override scanToVisitDialogStates() {
  return services::qrLinkDialogStatesProvider.overrideWithValue(
      [](QString url, std::optional<services::QrLinkRefresh> refresh) -> std::shared_ptr<services::QrLinkDialogState> {
        return ui::makeDialogModel<ScanToVisitDialogState>(std::move(url), std::move(refresh));
      });
}

}  // namespace qirvo::account
