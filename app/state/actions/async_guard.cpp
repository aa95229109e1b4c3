#include "app/state/actions/async_guard.h"

#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/state/models/runtime_app_state.h"

namespace qirvo::ui {

namespace {
const QString kGuardTag = QStringLiteral("ASYNC_GUARD");
const QString kDialogTag = QStringLiteral("DIALOG");
}  // namespace

const state::Provider<std::shared_ptr<AsyncActionRunner>> asyncGuardProvider{
    "asyncGuardProvider", [](state::Ref& ref) { return std::make_shared<AsyncActionRunner>(ref); },
    state::Lifetime::keepAlive};

bool AsyncActionRunner::beginLoading() {
  if (!alive()) return false;
  if (loading_ == 0) ref_.readNotifier(state::runtimeAppStateProvider)->setLoading(true);
  ++loading_;
  return true;
}

void AsyncActionRunner::endLoading() {
  if (loading_ == 0) return;
  if (--loading_ == 0 && alive()) ref_.readNotifier(state::runtimeAppStateProvider)->setLoading(false);
}

QCoro::Task<void> AsyncActionRunner::presentFailure(std::string errorText, GuardOptions options) {
  const QString error = QString::fromStdString(errorText);
  const QString message = options.label ? *options.label + QStringLiteral(": ") + error : error;
  // C++ exceptions carry no stack trace to attach.
  shell::AppLogger::logWarning(kGuardTag, message);

  if (!alive()) {
    shell::AppLogger::logWarning(kDialogTag, QStringLiteral("skip error dialog: unavailable"));
    co_return;
  }
  const UiContext ui = ref_.read(uiContextProvider);
  if (!ui.availability.available) {
    const QString reason = ui.availability.reason ? QString::fromStdString(*ui.availability.reason)
                                                  : QStringLiteral("unavailable");
    shell::AppLogger::logWarning(kDialogTag, QStringLiteral("skip error dialog: ") + reason);
    co_return;
  }
  if (options.asMessage) {
    ui.presenter->showMessage(message);
    co_return;
  }
  std::shared_ptr<DialogPresenter> presenter = ui.presenter;  // kept while the dialog is open
  co_await presenter->confirm(error, options.label);
}

void logCoreEventStreamError(const std::exception_ptr& error) {
  shell::AppLogger::logError(QStringLiteral("EVENT"),
                             QStringLiteral("Stream error: ") + QString::fromStdString(guard_detail::errorText(error)));
}

namespace guard_detail {
std::string errorText(const std::exception_ptr& error) {
  return shell::describeErrorForLog(error).toStdString();
}
}  // namespace guard_detail

}  // namespace qirvo::ui
