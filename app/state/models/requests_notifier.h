// The closed connections shown on the requests page: the newest 2000, oldest
// first, as reported by the core's request events or found gone by the
// connections poll.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "app/screens/models/connection_info.h"
#include "app/state/values/bounded_list.h"
#include "app/state/provider/provider.h"

namespace qirvo::state {

// Compared by identity: every replacement is a change.
using RequestList = records::Identity<BoundedList<screens::ConnectionInfo>>;
inline constexpr std::int64_t kRequestListCapacity = 2000;
// The connections of one poll by id, shared with the history's entries.
using ConnectionsById = std::unordered_map<std::string, std::shared_ptr<const screens::ConnectionInfo>>;

class RequestsNotifier : public Notifier<RequestList> {
 public:
  RequestList build() override;

  // Replaces the entry with the same id in place, or appends the connection
  // (dropping the oldest beyond the capacity).
  void upsert(const screens::ConnectionInfo& connection);
  // Replaces the entry with the same id in place; nothing when there is none.
  void updateExisting(const screens::ConnectionInfo& connection);
  void clear();
  // One poll of the connections page in one replacement, given the previous
  // poll's connections (the ids active then): each connection of the reply is
  // upserted when its id was not active at the previous poll, else updates its
  // entry; then each id active before and missing now updates its entry with
  // its last record. The same result as those calls one by one, published
  // once (and not at all when nothing changed). Returns this poll's
  // connections for the next one. The history and the result share the
  // reply's records without copying them; an entry whose connection vanished
  // gets a copy of its last record, so no older reply stays alive.
  ConnectionsById applyPoll(const records::List<screens::ConnectionInfo>& reply, const ConnectionsById& previous);

 private:
  bool replaceExisting(const screens::ConnectionInfo& connection);
};

inline const NotifierProvider<RequestsNotifier> requestsProvider{"requestsProvider", Lifetime::keepAlive};

}  // namespace qirvo::state
