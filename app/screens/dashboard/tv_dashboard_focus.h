// How focus moves on the TV dashboard: its one traversal group takes the
// members with an explicit order first (the start button 1, the outbound
// segments 3 and 4), then the others in their own order; and the segment row
// moves focus with the left and right arrows, taking the key only when focus
// moved.
#pragma once

#include <optional>
#include <vector>

#include "app/ui/focus/focus_tree.h"

namespace qirvo::screens {

inline constexpr int kStartButtonFocusOrder = 1;
inline constexpr int kRuleSegmentFocusOrder = 3;
inline constexpr int kGlobalSegmentFocusOrder = 4;

// The positions of the members in traversal order: ordered ones by their
// order (ties by position), then the unordered ones by position.
std::vector<int> focusTraversalOrder(const std::vector<std::optional<int>>& orders);

// A key-down on the segment row: true (handled) when it was left or right and
// focus moved one step that way.
bool segmentRowArrow(ui::FocusTree& tree, int key);

}  // namespace qirvo::screens
