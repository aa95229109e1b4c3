#pragma once
// The start-up value each entry creates for itself: the window controller that
// its start-up context made (absent before) and the TV-layout flag. Entries
// make it through makeSystem, the one place that reads the TV-layout switch.
//
//   auto system = shell::makeSystem(shell::SystemEntry::interactive);
#include <QCoroTask>

#include <memory>

namespace qirvo::shell {

class WindowController;

struct System {
  std::shared_ptr<WindowController> windowController;
  bool isTV = false;

  // Lets the current event-loop turn finish, then hides the window to the tray.
  // (Defined with the window controller, app/shell/window/system.cpp.)
  QCoro::Task<void> hideToTray() const;
  // Ends the process through the window controller; without one nothing happens.
  QCoro::Task<void> quit() const;
};

enum class SystemEntry { interactive, headless };

// The System of an entry. The interactive entry takes the TV layout when the
// debug switch QIRVO_TV_LAYOUT=1 is set (macOS has no TV layout otherwise)
// and logs one warning saying so; a headless entry never does.
std::shared_ptr<System> makeSystem(SystemEntry entry);

}  // namespace qirvo::shell
