#include "app/core/process/core_request_table.h"

#include <QRandomGenerator>

#include "app/state/async/clock.h"

namespace qirvo::core {

CoreRequestTable::CoreRequestTable(async::TimerFactory& timers, std::chrono::milliseconds lateReplyWindow)
    : timers_(timers), lateReplyWindow_(lateReplyWindow), deadlines_(timers) {}

// The deadlines go first: their actions refer to this table.
CoreRequestTable::~CoreRequestTable() { deadlines_.clear(); }

std::string CoreRequestTable::newId(ActionMethod method) const {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(timers_.clock().wallNow().time_since_epoch()).count();
  const std::string_view name = enums::enumName(method);
  std::string id;
  id.reserve(name.size() + 1 + 20 + 8);
  id += name;
  id += '#';
  id += std::to_string(micros);
  // One draw below 26^8 gives the 8 letters as its base-26 digits, each uniform
  // and independent of the others.
  quint64 letters = QRandomGenerator::global()->bounded(quint64(208827064576));
  for (int i = 0; i < 8; ++i, letters /= 26) id += static_cast<char>('a' + letters % 26);
  return id;
}

async::Completer<CoreReply> CoreRequestTable::add(const std::string& id) { return entries_[id].reply; }

void CoreRequestTable::startTimeout(const std::string& id, std::chrono::milliseconds timeout) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  if (it->second.deadline) deadlines_.remove(*it->second.deadline);
  // An entry never goes without its deadline, so the deadline may hold the
  // entry's own key (map nodes stay put).
  it->second.deadline = deadlines_.add(timeout, [this, key = &it->first] { onTimeout(*key); });
}

void CoreRequestTable::onTimeout(const std::string& id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  // The caller hears of the time-out now; a reply in the next moments still
  // takes the entry rather than being taken for a stranger's.
  it->second.deadline = deadlines_.add(lateReplyWindow_, [this, key = &it->first] { entries_.erase(*key); });
  it->second.reply.complete(CoreReply(CoreNoReply::timedOut));
}

bool CoreRequestTable::deliver(const std::string& id, Json value) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  auto reply = it->second.reply;
  if (it->second.deadline) deadlines_.remove(*it->second.deadline);
  entries_.erase(it);
  return reply.complete(CoreReply(std::move(value)));
}

void CoreRequestTable::remove(const std::string& id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  if (it->second.deadline) deadlines_.remove(*it->second.deadline);
  entries_.erase(it);
}

void CoreRequestTable::failAll(CoreNoReply why) {
  deadlines_.clear();
  for (auto& [id, entry] : std::exchange(entries_, {})) entry.reply.complete(CoreReply(why));
}

}  // namespace qirvo::core
