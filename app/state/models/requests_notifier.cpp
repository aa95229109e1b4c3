#include "app/state/models/requests_notifier.h"

namespace qirvo::state {

RequestList RequestsNotifier::build() { return RequestList::make(kRequestListCapacity); }

bool RequestsNotifier::replaceExisting(const screens::ConnectionInfo& connection) {
  const BoundedList<screens::ConnectionInfo>& items = *state();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].id != connection.id) continue;
    // Same length, so the list of the same capacity keeps every entry.
    BoundedList<screens::ConnectionInfo> next = items.copy();
    next.replaceAt(i, connection);
    setState(RequestList::make(std::move(next)));
    return true;
  }
  return false;
}

void RequestsNotifier::upsert(const screens::ConnectionInfo& connection) {
  if (replaceExisting(connection)) return;
  BoundedList<screens::ConnectionInfo> next = state()->copy();
  next.add(connection);
  setState(RequestList::make(std::move(next)));
}

void RequestsNotifier::updateExisting(const screens::ConnectionInfo& connection) { replaceExisting(connection); }

void RequestsNotifier::clear() {
  BoundedList<screens::ConnectionInfo> next = state()->copy();
  next.clear();
  setState(RequestList::make(std::move(next)));
}

}  // namespace qirvo::state
