// The stored subscription profile: the configuration text the backend hands
// to a signed-in user, kept so the app can connect without the backend.
#pragma once

#include <optional>
#include <string>

#include "app/state/values/iso_date_time.h"
#include "app/state/records/record.h"

namespace qirvo::proxies {

// JSON keys are the field names; id, content and label must be texts;
// lastUpdateDate is ISO 8601 or null.
struct Subscription {
  std::string id;
  std::string content;
  std::string label;
  std::optional<state::IsoDateTime> lastUpdateDate;
  QIRVO_RECORD(Subscription, (id, jsonRequired), (content, jsonRequired), (label, jsonRequired), lastUpdateDate)
};

}  // namespace qirvo::proxies
