// Enumerations of the shared UI components.
#pragma once

#include "app/state/enums/enum_kit.h"

namespace qirvo::state {

// Unit symbols, smallest first: a byte amount moves up one unit per 1024.
QIRVO_ENUM(TrafficUnit, B, KB, MB, GB, TB)
QIRVO_ENUM(CommonCardType, filled, plain)
QIRVO_ENUM(SheetType, bottomSheet, page, sideSheet)

// "delete" is reserved in C++ and in QML alike, so the value is spelled
// delete_ in code; its JSON name stays "delete".
QIRVO_ENUM(ChipType, action, (delete_, "delete"))

}  // namespace qirvo::state
