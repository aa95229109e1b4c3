// Small derived states that screens watch instead of the records they come
// from, so a screen rebuilds only when its slice changes.
#pragma once

#include "app/proxies/models/proxy_models.h"
#include "app/state/records/record.h"

namespace qirvo::state {

// What the start button needs: whether the app finished starting and whether
// the signed-in user has an app token.
struct StartButtonSelectorState {
  bool isInit = false;
  bool hasProfile = false;
  QIRVO_RECORD(StartButtonSelectorState, isInit, hasProfile)
};

// The proxy groups a page shows, in the core's order.
struct GroupsState {
  records::List<proxies::Group> value;
  QIRVO_RECORD(GroupsState, value)
};

}  // namespace qirvo::state
