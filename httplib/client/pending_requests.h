#pragma once
// Requests and downloads in flight by id, for cancellation.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "httplib/common/context.h"

namespace corvel {

class PendingRequests {
 public:
  // Keeps a context registered under an id while it lives. When it goes, it
  // removes the entry, unless a later request under the same id replaced it, and
  // cancels the context, so whatever still works for the request stops with it.
  // It moves with whatever carries the request from thread to thread; the one
  // moved from holds nothing.
  class Registration {
   public:
    Registration(Registration&& other) noexcept
        : pending_(std::exchange(other.pending_, nullptr)),
          id_(std::move(other.id_)),
          token_(other.token_),
          ctx_(other.ctx_) {}
    Registration& operator=(Registration&&) = delete;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class PendingRequests;
    Registration(PendingRequests& pending, const std::string& id, uint64_t token, Context ctx)
        : pending_(&pending), id_(id), token_(token), ctx_(std::move(ctx)) {}
    PendingRequests* pending_;
    std::string id_;
    uint64_t token_;
    Context ctx_;
  };

  // Registers ctx under id for the life of the returned object, replacing an
  // entry under the same id.
  [[nodiscard]] Registration track(const std::string& id, const Context& ctx);

  bool cancel(const std::string& id);
  size_t cancelAll();

 private:
  uint64_t add(const std::string& id, const Context& ctx);
  // Removes the entry only while it is still the one `token` registered, so that a
  // request that ends never takes a later request's entry with it.
  void remove(const std::string& id, uint64_t token);

  struct Entry {
    uint64_t token;
    Context ctx;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  uint64_t nextToken_ = 1;
};

}  // namespace corvel
