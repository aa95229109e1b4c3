// The two accessors almost every component uses: the text theme and the
// message catalogue of a view context.
#pragma once

#include "app/l10n/messages.h"
#include "app/ui/format/measure.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::ui {

// The type scale over the font of the context's window when it sets one,
// else over the application's font.
TextTheme textThemeOf(const ViewContext& context);

// The catalogue of the current locale; throws std::logic_error before the
// root has loaded one (never below the application's root).
const l10n::Messages& localizationsOf(const ViewContext& context);

}  // namespace qirvo::ui
