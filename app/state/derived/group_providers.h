// The run state, the start button, the shown proxy groups and the stored
// selections as slices of the runtime state, the settings and the stores.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/state/models/view_states.h"
#include "app/state/provider/provider.h"
#include "app/state/records/record.h"

namespace qirvo::state {

// Milliseconds since the Unix epoch; the system clock unless overridden.
extern const Provider<std::function<std::int64_t()>> wallClockProvider;

// While running with a start time: now minus that time (0 when it lies in the
// future); none otherwise. Recomputed at every tick of the one-second ticker.
extern const Provider<std::optional<std::int64_t>> runningTimeProvider;
// isInit and whether the latest auth state holds an app token.
extern const Provider<StartButtonSelectorState> startButtonSelectorStateProvider;
// The groups the mode shows: none in direct mode, GLOBAL's plain members in
// global mode, the visible groups but GLOBAL in rule mode.
extern const Provider<GroupsState> currentGroupsStateProvider;
extern const Provider<records::Map<std::string, std::string>> selectedMapProvider;
extern const Provider<records::Set<std::string>> unfoldSetProvider;

// The computation behind currentGroupsStateProvider.
GroupsState currentGroupsFor(Mode mode, const records::List<proxies::Group>& groups);

}  // namespace qirvo::state
