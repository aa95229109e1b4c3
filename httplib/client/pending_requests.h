#pragma once
// Requests and downloads in flight by id, for cancellation.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "httplib/common/context.h"

namespace corvel {

class PendingRequests {
 public:
  // Registers ctx under id (replacing an entry under the same id); the token
  // removes exactly this entry again.
  uint64_t add(const std::string& id, Context ctx);
  // Removes the entry only while it is still the one `token` registered, so that a
  // request that ends never takes a later request's entry with it.
  void remove(const std::string& id, uint64_t token);
  bool cancel(const std::string& id);
  size_t cancelAll();

 private:
  struct Entry {
    uint64_t token;
    Context ctx;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  uint64_t nextToken_ = 1;
};

}  // namespace corvel
