#include "app/state/models/requests_notifier.h"

#include <cstdint>
#include <string_view>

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

ConnectionsById RequestsNotifier::applyPoll(const records::List<screens::ConnectionInfo>& reply,
                                           const ConnectionsById& previous) {
  using Shared = std::shared_ptr<const screens::ConnectionInfo>;
  const BoundedList<screens::ConnectionInfo>& current = *state();
  BoundedList<screens::ConnectionInfo> next = current.copy();
  // Entries by id, as positions counted from the first entry this poll saw;
  // every entry dropped from the front moves the rest down by one. The keys
  // view ids held by the current list and the reply, both alive throughout.
  std::unordered_map<std::string_view, std::int64_t> at;
  at.reserve(next.size() + reply.size());
  for (std::size_t i = 0; i < current.size(); ++i) at.emplace(current[i].id, static_cast<std::int64_t>(i));
  std::int64_t dropped = 0;
  std::int64_t appended = static_cast<std::int64_t>(next.size());
  bool changed = false;

  const auto replace = [&](const Shared& c) {
    const auto it = at.find(c->id);
    if (it == at.end()) return false;
    next.replaceAt(static_cast<std::size_t>(it->second - dropped), c);
    changed = true;
    return true;
  };
  ConnectionsById polled;
  polled.reserve(reply.size());
  // The reply's own records, not copies: a poll of 2,000 connections copied
  // and later freed 2,000 records on the UI thread. Each pointer keeps the
  // reply (a list sharing its storage) alive.
  const auto kept = std::make_shared<const records::List<screens::ConnectionInfo>>(reply);
  for (const screens::ConnectionInfo& info : *kept) {
    Shared c(kept, &info);
    polled.insert_or_assign(info.id, c);
    // An entry of the history takes the new record either way; one that is
    // not there is appended unless it was active before (it was dropped as
    // the oldest while active, and stays out). Most are there: the lookup in
    // the previous poll runs only for the rest.
    if (replace(c) || previous.contains(info.id)) continue;
    if (next.capacity() != 0 && static_cast<std::int64_t>(next.size()) >= next.capacity() && !next.empty()) {
      at.erase(next.front().id);
      ++dropped;
    }
    next.add(c);
    at[info.id] = appended++;
    changed = true;
  }
  // A vanished connection keeps a record of its own, so that the history
  // holds no reply but the latest (each a few hundred kilobytes).
  for (const auto& [id, last] : previous) {
    if (!polled.contains(id) && last && at.contains(id)) replace(std::make_shared<const screens::ConnectionInfo>(*last));
  }
  if (changed) setState(RequestList::make(std::move(next)));
  return polled;
}

}  // namespace qirvo::state
