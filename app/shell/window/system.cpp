/*
 * Defines the window actions of System: hiding to the tray one event loop turn later, and
 * quitting, each doing nothing without a window controller.
 */
#include "app/shell/window/system.h"

#include "app/shell/window/window_controller.h"
#include "app/state/async/call_soon.h"
#include "app/state/async/completer.h"

namespace qirvo::shell {

QCoro::Task<void> yieldToEventLoop() {
  async::Completer<void> turn;
  async::callSoon([turn]() mutable { turn.complete(); });
  co_await turn.future();
}

QCoro::Task<void> System::hideToTray() const {
  // Taken before the wait, so that nothing of this record is read after it.
  auto controller = windowController;
  co_await yieldToEventLoop();
  if (controller) co_await controller->hideToTray();
}

QCoro::Task<void> System::quit() const {
  if (windowController) windowController->exitProcess();
  co_return;
}

}  // namespace qirvo::shell
