#include "app/core/process/core_request_table.h"

#include <QRandomGenerator>
#include <algorithm>
#include <charconv>
#include <random>

#include "app/state/async/clock.h"

namespace qirvo::core {

CoreRequestTable::CoreRequestTable(async::TimerFactory& timers, std::chrono::milliseconds lateReplyWindow)
    : timers_(timers), lateReplyWindow_(lateReplyWindow), deadlines_(timers) {}

// The deadlines go first: their actions refer to this table.
CoreRequestTable::~CoreRequestTable() { deadlines_.clear(); }

std::string CoreRequestTable::newId(ActionMethod method) const {
  // Ids only need to be unlikely to repeat, not to be secret: a generator of
  // this thread, seeded once from the system's source.
  thread_local std::mt19937_64 engine(QRandomGenerator::system()->generate64());
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(timers_.clock().wallNow().time_since_epoch()).count();
  const std::string_view name = enums::enumName(method);
  char text[64];
  char* end = std::copy(name.begin(), name.end(), text);
  *end++ = '#';
  end = std::to_chars(end, text + sizeof text, micros).ptr;
  // One draw below 26^8 gives the 8 letters as its base-26 digits, each uniform
  // and independent of the others.
  std::uint64_t letters = std::uniform_int_distribution<std::uint64_t>(0, 208827064575ull)(engine);
  for (int i = 0; i < 8; ++i, letters /= 26) *end++ = static_cast<char>('a' + letters % 26);
  return std::string(text, end);
}

async::Completer<CoreReply> CoreRequestTable::add(const std::string& id, CoreReplyDecoder decode) {
  auto [it, added] = entries_.try_emplace(id);
  if (added) it->second.decode = std::move(decode);
  return it->second.reply;
}

const CoreReplyDecoder* CoreRequestTable::awaiting(const std::string& id) const {
  const auto it = entries_.find(id);
  if (it == entries_.end() || it->second.reply.isCompleted()) return nullptr;
  return &it->second.decode;
}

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

bool CoreRequestTable::deliver(const std::string& id, CoreReply value) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  auto reply = it->second.reply;
  if (it->second.deadline) deadlines_.remove(*it->second.deadline);
  entries_.erase(it);
  return reply.complete(std::move(value));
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
