// Enumerations of the screens.
#pragma once

#include "app/state/enums/enum_kit.h"

namespace qirvo::state {

QIRVO_ENUM(ExportAction, copy, share, saveFile)

}  // namespace qirvo::state
