// What a back request does on the home page, which it never removes: the
// current page's own navigator pops when it can; otherwise the window is asked
// to close, except in the TV layout away from the dashboard, which returns to
// the dashboard.
#pragma once

#include "app/state/enums/state_enums.h"

namespace qirvo::ui {

enum class HomeBackAction { popPage, closeRequest, toDashboard };

HomeBackAction decideHomeBack(bool pageNavigatorCanPop, bool tv, state::PageLabel page);

}  // namespace qirvo::ui
