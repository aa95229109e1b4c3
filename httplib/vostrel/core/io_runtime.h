#pragma once
// The event loop of the network transports: one asio io_context with a thread of
// its own. A query runs as a coroutine on it while the caller's thread waits; the
// caller's deadline and cancellation abort the query's sockets.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "httplib/common/context.h"
#include "httplib/common/result.h"

namespace corvel::vostrel {

inline constexpr auto use_nothrow = asio::experimental::as_tuple(asio::use_awaitable);

// What one query may be aborted by. Lives on the loop's thread only.
class QueryScope {
 public:
  explicit QueryScope(asio::io_context& io) : timer_(io) {}

  bool aborted() const { return aborted_; }
  const Error& abortReason() const { return reason_; }
  void abort(Error reason);

  // The error of a failed operation: the abort's reason when the query was aborted.
  Error failure(const asio::error_code& ec) const;

  // Registers what to close when the query is aborted, for the guard's lifetime.
  class Guard {
   public:
    Guard(QueryScope& scope, std::function<void()> fn);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    QueryScope& scope_;
    std::list<std::function<void()>>::iterator it_;
  };

 private:
  friend class IoRuntime;
  asio::steady_timer timer_;
  bool aborted_ = false;
  Error reason_;
  std::list<std::function<void()>> aborters_;
};

class IoRuntime {
 public:
  IoRuntime();
  ~IoRuntime();
  IoRuntime(const IoRuntime&) = delete;
  IoRuntime& operator=(const IoRuntime&) = delete;

  asio::io_context& io() { return *io_; }
  bool onLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Runs body on the loop and waits for its result. Must not be called from the loop.
  template <class T>
  Result<T> run(const Context& ctx, std::function<asio::awaitable<Result<T>>(QueryScope&)> body);

  // Starts body on the loop without waiting.
  void spawn(std::function<asio::awaitable<void>()> body);

 private:
  void arm(const std::shared_ptr<QueryScope>& scope, const Context& ctx);

  std::shared_ptr<asio::io_context> io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
};

template <class T>
Result<T> IoRuntime::run(const Context& ctx, std::function<asio::awaitable<Result<T>>(QueryScope&)> body) {
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Result<T>> result;
  };
  auto wait = std::make_shared<Wait>();
  auto scope = std::make_shared<QueryScope>(*io_);
  std::weak_ptr<asio::io_context> weakIo = io_;
  const Context ctxCopy = ctx;
  auto reg = ctx.onCancel([weakIo, scope, ctxCopy] {
    if (auto io = weakIo.lock()) asio::post(*io, [scope, ctxCopy] { scope->abort(ctxCopy.err()); });
  });
  asio::co_spawn(
      *io_,
      [this, scope, ctxCopy, body = std::move(body), wait]() -> asio::awaitable<void> {
        arm(scope, ctxCopy);
        std::optional<Result<T>> r;
        try {
          r.emplace(co_await body(*scope));
        } catch (const std::exception& e) {
          r.emplace(Error::make(e.what()));
        }
        scope->timer_.cancel();
        {
          std::lock_guard lock(wait->m);
          wait->result = std::move(r);
        }
        wait->cv.notify_all();
      },
      asio::detached);
  std::unique_lock lock(wait->m);
  wait->cv.wait(lock, [&] { return wait->result.has_value(); });
  return std::move(*wait->result);
}

}  // namespace corvel::vostrel
