#pragma once
// The tray's context menu as it follows from the tray state: the items the
// plugin shows and, by item id, what a click on each of them does. Labels are
// the current locale's.
#include <map>
#include <vector>

#include "app/core/control/tray_state.h"
#include "app/shell/tray/tray_manager.h"

namespace qirvo::shell {

struct TrayMenu {
  std::vector<TrayMenuItem> items;
  std::map<int, core::TrayClick> clicks;  // by item id; separators and submenus have none
};

// Every item gets a fresh id, counting on from nextId (which is advanced), so
// a click that arrives for an older menu finds nothing.
TrayMenu buildTrayMenu(const core::TrayState& state, int& nextId);

}  // namespace qirvo::shell
