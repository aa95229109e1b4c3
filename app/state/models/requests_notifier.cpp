#include "app/state/models/requests_notifier.h"

#include <cstdint>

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

void RequestsNotifier::applyPoll(const records::List<screens::ConnectionInfo>& reply,
                                 const std::unordered_set<std::string>& previousActiveIds,
                                 const std::unordered_map<std::string, screens::ConnectionInfo>& previous) {
  BoundedList<screens::ConnectionInfo> next = state()->copy();
  // Entries by id, as positions counted from the first entry this poll saw;
  // every entry dropped from the front moves the rest down by one.
  std::unordered_map<std::string, std::int64_t> at;
  at.reserve(next.size() + reply.size());
  for (std::size_t i = 0; i < next.size(); ++i) at.emplace(next[i].id, static_cast<std::int64_t>(i));
  std::int64_t dropped = 0;
  std::int64_t appended = static_cast<std::int64_t>(next.size());
  bool changed = false;

  const auto replace = [&](const screens::ConnectionInfo& c) {
    const auto it = at.find(c.id);
    if (it == at.end()) return false;
    next.replaceAt(static_cast<std::size_t>(it->second - dropped), c);
    changed = true;
    return true;
  };
  for (const screens::ConnectionInfo& c : reply) {
    if (previousActiveIds.contains(c.id)) {
      replace(c);
      continue;
    }
    if (replace(c)) continue;
    if (next.capacity() != 0 && static_cast<std::int64_t>(next.size()) >= next.capacity() && !next.empty()) {
      at.erase(next.front().id);
      ++dropped;
    }
    next.add(c);
    at[c.id] = appended++;
    changed = true;
  }
  std::unordered_set<std::string> ids;
  ids.reserve(reply.size());
  for (const screens::ConnectionInfo& c : reply) ids.insert(c.id);
  for (const std::string& id : previousActiveIds) {
    if (ids.contains(id)) continue;
    if (const auto last = previous.find(id); last != previous.end()) replace(last->second);
  }
  if (changed) setState(RequestList::make(std::move(next)));
}

}  // namespace qirvo::state
