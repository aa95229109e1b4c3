#pragma once
// CoreRequestTable: the requests waiting for their replies, by id. Each entry's
// completer is settled exactly once: by its reply, by its time-out (the entry then
// stays a short while for a late reply that nobody waits for any more), or with
// the reason the whole table was failed. Time-outs share one timer
// (RequestDeadlines). Single-threaded, like the transport that owns it.
#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/core/process/request_deadlines.h"
#include "app/core/protocol/core_reply.h"
#include "app/state/async/completer.h"
#include "app/state/async/timer_factory.h"

namespace qirvo::core {

class CoreRequestTable {
 public:
  CoreRequestTable(async::TimerFactory& timers, std::chrono::milliseconds lateReplyWindow);
  ~CoreRequestTable();
  CoreRequestTable(const CoreRequestTable&) = delete;
  CoreRequestTable& operator=(const CoreRequestTable&) = delete;

  // The method's name, "#", the wall time in microseconds and 8 letters a-z.
  std::string newId(ActionMethod method) const;

  // Registers `id`; the completer gets the reply, its data made into a value by
  // `decode` when one is given. An id registered twice shares the first entry.
  async::Completer<CoreReply> add(const std::string& id, CoreReplyDecoder decode = {});
  // The decoder of the request that waits for the reply of `id` (an empty one
  // when it has none); nullptr when nobody waits for it (any more).
  const CoreReplyDecoder* awaiting(const std::string& id) const;
  // From now on the entry waits at most `timeout`; then its completer gets
  // CoreNoReply::timedOut, and the entry goes lateReplyWindow later.
  void startTimeout(const std::string& id, std::chrono::milliseconds timeout);
  // The reply of `id`; false when nobody (any more) waits for it.
  bool deliver(const std::string& id, Json value) { return deliver(id, CoreReply(std::move(value))); }
  bool deliver(const std::string& id, CoreReply reply);
  void remove(const std::string& id);
  // Settles every entry that is not yet settled with `why` and empties the table.
  void failAll(CoreNoReply why);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    async::Completer<CoreReply> reply;
    CoreReplyDecoder decode;
    std::optional<RequestDeadlines::Handle> deadline;
  };
  void onTimeout(const std::string& id);

  async::TimerFactory& timers_;
  std::chrono::milliseconds lateReplyWindow_;
  std::unordered_map<std::string, Entry> entries_;
  RequestDeadlines deadlines_;
};

}  // namespace qirvo::core
