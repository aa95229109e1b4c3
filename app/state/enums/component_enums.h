// Enumerations of the shared UI components.
#pragma once

#include "app/state/enums/enum_kit.h"

namespace qirvo::state {

// Unit symbols, smallest first: a byte amount moves up one unit per 1024.
QIRVO_ENUM(TrafficUnit, B, KB, MB, GB, TB)
QIRVO_ENUM(CommonCardType, filled, plain)
QIRVO_ENUM(SheetType, bottomSheet, page, sideSheet)

// One value is named "delete", which no C++ identifier can be: the table is
// written out by hand with the same shape the declaration macro gives.
enum class ChipType : int { action, delete_ };
inline constexpr ::qirvo::enums::EnumTable<ChipType, 2> qirvoEnumTable_ChipType{
    "ChipType", {"action", "delete"}, {::qirvo::enums::JsonName("action"), ::qirvo::enums::JsonName("delete")}};
constexpr const auto& qirvoEnumTable(ChipType) { return qirvoEnumTable_ChipType; }

}  // namespace qirvo::state
