/*
 * A crash record from the current run is shown in a modal dialog over the root navigator.
 * showRuntimeCrashDialog() admits one dialog at a time and logs exceptions, while show() waits for
 * a usable context, builds the model with its two actions and stays suspended until the dialog
 * closes. The mounted check is repeated after the first wait, because the view can disappear while
 * the coroutine sleeps.
 */
#include "app/shell/ui/runtime_crash_dialog.h"

#include "app/l10n/message_lookup.h"
#include "app/network/system_proxy/shell_proxy_export.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/timers/frame_scheduler.h"
#include "app/shell/ui/crash_report.h"
#include "app/state/async/call_soon.h"
#include "app/state/async/completer.h"
#include "app/ui/dialogs/app_dialog.h"
#include "app/ui/ports/late_frame_scheduler.h"
#include "app/ui/ports/navigator_handle.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::shell {

namespace {

const QString kCrashTag = QStringLiteral("CRASH");

QCoro::Task<void> nextTurn() {
  async::Completer<void> turn;
  // The callback refers to a local of this coroutine. That holds because the frame stays
  // suspended, with the local in it, until the callback completes it.
  async::callSoon([&turn] { turn.complete(); });
  auto future = turn.future();
  co_await future;
}

// Resumes when the scheduler runs its post-frame callback; as long as no frame ends, the caller
// keeps waiting.
QCoro::Task<void> afterFrame(FrameScheduler& frames) {
  async::Completer<void> ended;
  frames.addPostFrameCallback([&ended] { ended.complete(); });
  auto future = ended.future();
  co_await future;
}

}  // namespace

ShellRuntimeCrashDialog::ShellRuntimeCrashDialog(state::ProviderContainer& container, std::function<bool()> mounted,
                                                 FrameScheduler* frames, std::shared_ptr<network::Clipboard> clipboard)
    : container_(container),
      mounted_(std::move(mounted)),
      frames_(frames),
      clipboard_(clipboard ? std::move(clipboard) : std::make_shared<network::SystemClipboard>()) {}

QCoro::Task<void> ShellRuntimeCrashDialog::showRuntimeCrashDialog(CrashRecord record) {
  // A record that arrives while a dialog is open is dropped, not queued: with A on screen, B
  // returns here, and a later C is shown once A is closed. An empty mounted_ counts as mounted.
  if (*showing_ || (mounted_ && !mounted_())) co_return;
  // The coroutine has its own share of the flag, so clearing it at the end works even if this
  // object was destroyed while the dialog was open.
  const std::shared_ptr<bool> showing = showing_;
  *showing = true;
  try {
    auto showingDialog = show(std::move(record));
    co_await showingDialog;
  } catch (const std::exception& e) {
    AppLogger::logError(kCrashTag, QStringLiteral("runtime crash dialog failed: ") + QString::fromUtf8(e.what()));
  } catch (...) {
    AppLogger::logError(kCrashTag, QStringLiteral("runtime crash dialog failed: unknown error"));
  }
  *showing = false;
}

QCoro::Task<void> ShellRuntimeCrashDialog::show(CrashRecord record) {
  // One turn of the event loop passes first, so the dialog is not opened from inside the caller's
  // own stack.
  auto turn = nextTurn();
  co_await turn;
  if (mounted_ && !mounted_()) co_return;
  auto navigatorContext = [this]() -> ui::ViewContextPtr {
    const std::shared_ptr<ui::NavigatorHandle> navigator = container_.read(ui::uiContextProvider).navigator;
    return navigator ? navigator->context() : nullptr;
  };
  ui::ViewContextPtr context = navigatorContext();
  // A navigator without a context gets one more chance after a frame; if there is still none, the
  // record is logged as skipped.
  if (!context) {
    FrameScheduler& frames = frames_ ? *frames_ : *container_.read(ui::uiFrameSchedulerProvider);
    auto frame = afterFrame(frames);
    co_await frame;
    context = navigatorContext();
  }
  if (!context) {
    AppLogger::logWarning(kCrashTag, QStringLiteral("runtime crash dialog skipped: no navigator"));
    co_return;
  }
  if (!context->mounted()) co_return;

  const QString report = crashRecordReportText(record);
  const QString id = record.id;
  const std::shared_ptr<CrashManager> crash = container_.read(crashManagerProvider);
  auto model = ui::makeDialogModel<ui::AppDialogModel>(ui::AppDialogModel::Fields{
      .title = l10n::lookupMessage(QStringLiteral("Crash Log Detected"), QStringLiteral("crashLogDialogTitle")),
      .width = 560.0,
      .icon = QStringLiteral("error")});
  // The model stores these actions, so they hold it by bare pointer; an owning one would let the
  // model keep itself alive.
  ui::AppDialogModel* m = model.get();
  std::weak_ptr<ui::ViewContext> weakContext = context;
  std::shared_ptr<network::Clipboard> clipboard = clipboard_;
  model->setActions({
      {.label = l10n::lookupMessage(QStringLiteral("Copy"), QStringLiteral("copyErrorInfo")),
       .onPressed =
           [clipboard, report, weakContext] {
             // Copying needs no context. Only the confirmation does, and it is left out when the
             // context has gone; the dialog stays open either way.
             clipboard->setText(report);
             if (const auto c = weakContext.lock())
               ui::showAppMessage(*c, l10n::lookupMessage(QStringLiteral("Log copied to clipboard"),
                                                          QStringLiteral("logCopiedToClipboard")));
           },
       .role = ui::DialogActionRole::Secondary,
       .icon = QStringLiteral("content_copy")},
      {.label = l10n::lookupMessage(QStringLiteral("Confirm"), QStringLiteral("confirm")),
       .onPressed =
           [m, crash, id, weakContext] {
             // The record is acknowledged before the context is checked, so the acknowledgement
             // counts even when the dialog can no longer be closed from here.
             if (crash) crash->acknowledge(id);
             const auto c = weakContext.lock();
             if (c && c->mounted()) m->close(true);
           },
       .role = ui::DialogActionRole::Primary},
  });
  QVariantMap properties;
  properties.insert(QString::fromLatin1(ui::kDialogModelProperty), ui::dialogModelValue(model.get()));
  properties.insert(QStringLiteral("reportText"), report);
  properties.insert(QStringLiteral("recordId"), id);
  properties.insert(QStringLiteral("hint"),
                    l10n::lookupMessage(QStringLiteral("A crash occurred during this run. Please screenshot or copy the "
                                                       "log and send it to customer service:"),
                                        QStringLiteral("runtimeCrashLogDialogHint")));
  ui::DialogRoute route;
  // Neither a click outside nor a pop closes the dialog, which leaves Confirm, and with it the
  // acknowledgement, as the way out offered here.
  route.barrierDismissible = false;
  route.canPop = false;
  auto shown = ui::showAppDialog(*context, ui::DialogContent{ui::DialogKey::runtimeCrash, properties}, route);
  // The wait also keeps `model` alive in this frame, which the bare pointer in the Confirm action
  // depends on.
  co_await shown;
}

}  // namespace qirvo::shell
