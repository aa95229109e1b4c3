#pragma once
// The start-up value each entry creates for itself: the window controller that
// its start-up context made (absent before) and the TV-layout flag, false in
// every entry.
#include <QCoroTask>

#include <memory>

namespace qirvo::shell {

class WindowController;

struct System {
  std::shared_ptr<WindowController> windowController;
  bool isTV = false;

  // Lets the current event-loop turn finish, then hides the window to the tray.
  QCoro::Task<void> hideToTray() const;
  // Ends the process through the window controller; without one nothing happens.
  QCoro::Task<void> quit() const;
};

// One turn of the event loop.
QCoro::Task<void> yieldToEventLoop();

}  // namespace qirvo::shell
