// The closed connections shown on the requests page: the newest 2000, oldest
// first, as reported by the core's request events or found gone by the
// connections poll.
#pragma once

#include "app/screens/models/connection_info.h"
#include "app/state/values/bounded_list.h"
#include "app/state/provider/provider.h"

namespace qirvo::state {

// Compared by identity: every replacement is a change.
using RequestList = records::Identity<BoundedList<screens::ConnectionInfo>>;
inline constexpr std::int64_t kRequestListCapacity = 2000;

class RequestsNotifier : public Notifier<RequestList> {
 public:
  RequestList build() override;

  // Replaces the entry with the same id in place, or appends the connection
  // (dropping the oldest beyond the capacity).
  void upsert(const screens::ConnectionInfo& connection);
  // Replaces the entry with the same id in place; nothing when there is none.
  void updateExisting(const screens::ConnectionInfo& connection);
  void clear();

 private:
  bool replaceExisting(const screens::ConnectionInfo& connection);
};

inline const NotifierProvider<RequestsNotifier> requestsProvider{"requestsProvider", Lifetime::keepAlive};

}  // namespace qirvo::state
