// What the layout depends on: the view's logical width and the view mode it
// gives, the width left beside the side navigation, and the TV flag.
#pragma once

#include "app/state/enums/state_enums.h"
#include "app/state/provider/provider.h"

namespace qirvo::state {

// At most 600 is mobile, at most 840 laptop, anything wider (or not a number) desktop.
ViewMode viewModeForWidth(double width);

extern const Provider<double> viewWidthProvider;
// The view width minus the side navigation's width; negative when the side is wider.
extern const Provider<double> contentWidthProvider;
// The view width, for listeners that redo width-dependent work when it changes.
extern const Provider<double> layoutChangeProvider;
extern const Provider<ViewMode> viewModeProvider;
extern const Provider<bool> isMobileViewProvider;
// False here; the root container sets it from the System of its entry (the
// QIRVO_TV_LAYOUT debug switch), and tests override it.
extern const Provider<bool> isTVProvider;

}  // namespace qirvo::state
