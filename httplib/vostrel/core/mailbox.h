#pragma once
// The result queue of the racing strategies: room for every child, so a child's
// task never blocks on it, also after the caller has gone. The caller waits for the
// next result, a timer or the end of its context; a waiting pool thread stands
// aside meanwhile, so that the children it waits for get threads of their own.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "httplib/common/context.h"
#include "httplib/vostrel/core/background.h"

namespace corvel::vostrel {

template <class T>
class Mailbox : public std::enable_shared_from_this<Mailbox<T>> {
 public:
  enum class Wake { Item, Timer, ContextDone };

  void put(T item) {
    {
      std::lock_guard lock(m_);
      items_.push_back(std::move(item));
    }
    cv_.notify_all();
  }

  // Waits for an item; `until` arms the timer, `ctx` (when given) its end.
  Wake wait(std::optional<SteadyClock::time_point> until, const Context* ctx, T& out) {
    Context::Registration reg;
    if (ctx) {
      std::weak_ptr<Mailbox> weak = this->shared_from_this();
      reg = ctx->onCancel([weak] {
        if (auto self = weak.lock()) self->poke();
      });
      if (auto d = ctx->deadline(); d && (!until || *d < *until)) until = *d;
    }
    std::unique_lock lock(m_);
    for (;;) {
      if (!items_.empty()) {
        out = std::move(items_.front());
        items_.pop_front();
        return Wake::Item;
      }
      if (ctx) {
        lock.unlock();
        const bool done = ctx->done();
        lock.lock();
        if (done) return Wake::ContextDone;
      }
      if (poked_) {
        poked_ = false;
        continue;
      }
      if (until) {
        BackgroundPool::shared().waitAside(lock, cv_, until, [this] { return !items_.empty() || poked_; });
        if (items_.empty() && !poked_ && SteadyClock::now() >= *until) {
          if (ctx) {
            lock.unlock();
            const bool done = ctx->done();
            lock.lock();
            if (done) return Wake::ContextDone;
          }
          if (SteadyClock::now() >= *until) return Wake::Timer;
        }
      } else {
        BackgroundPool::shared().waitAside(lock, cv_, std::nullopt, [this] { return !items_.empty() || poked_; });
      }
    }
  }

 private:
  void poke() {
    {
      std::lock_guard lock(m_);
      poked_ = true;
    }
    cv_.notify_all();
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool poked_ = false;
};

}  // namespace corvel::vostrel
