#include "httplib/client/pending_requests.h"

#include <vector>

namespace corvel {

PendingRequests::Registration::~Registration() {
  if (!pending_) return;  // moved away
  pending_->remove(id_, token_);
  ctx_.cancel();
}

PendingRequests::Registration PendingRequests::track(const std::string& id, const Context& ctx) {
  return Registration(*this, id, add(id, ctx), ctx);
}

uint64_t PendingRequests::add(const std::string& id, const Context& ctx) {
  std::lock_guard lock(mutex_);
  const uint64_t token = nextToken_++;
  entries_.insert_or_assign(id, Entry{token, ctx});
  return token;
}

void PendingRequests::remove(const std::string& id, uint64_t token) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it != entries_.end() && it->second.token == token) entries_.erase(it);
}

bool PendingRequests::cancel(const std::string& id) {
  Context ctx = Context::background();
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    ctx = it->second.ctx;
    entries_.erase(it);
  }
  ctx.cancel();
  return true;
}

size_t PendingRequests::cancelAll() {
  std::vector<Context> all;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, e] : entries_) all.push_back(e.ctx);
    entries_.clear();
  }
  for (auto& ctx : all) ctx.cancel();
  return all.size();
}

}  // namespace corvel
