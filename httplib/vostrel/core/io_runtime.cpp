#include "httplib/vostrel/core/io_runtime.h"

namespace corvel::vostrel {

void QueryScope::abort(Error reason) {
  if (aborted_) return;
  aborted_ = true;
  reason_ = reason ? std::move(reason) : canceledError();
  timer_.cancel();
  // Copy: an aborter may end a guard.
  auto fns = aborters_;
  for (auto& fn : fns) fn();
}

Error QueryScope::failure(const asio::error_code& ec) const {
  if (aborted_) return reason_;
  return Error::make(ec.message());
}

QueryScope::Guard::Guard(QueryScope& scope, std::function<void()> fn) : scope_(scope) {
  it_ = scope_.aborters_.insert(scope_.aborters_.end(), std::move(fn));
}

QueryScope::Guard::~Guard() { scope_.aborters_.erase(it_); }

IoRuntime::IoRuntime() : io_(std::make_shared<asio::io_context>(1)) {
  work_.emplace(io_->get_executor());
  thread_ = std::thread([io = io_] { io->run(); });
}

IoRuntime::~IoRuntime() {
  work_.reset();
  io_->stop();
  if (thread_.joinable()) thread_.join();
}

void IoRuntime::arm(const std::shared_ptr<QueryScope>& scope, const Context& ctx) {
  if (ctx.done()) {
    scope->abort(ctx.err());
    return;
  }
  if (auto d = ctx.deadline()) {
    scope->timer_.expires_at(*d);
    scope->timer_.async_wait([scope](const asio::error_code& ec) {
      if (!ec) scope->abort(deadlineExceededError());
    });
  }
}

void IoRuntime::spawn(std::function<asio::awaitable<void>()> body) {
  asio::co_spawn(
      *io_,
      [body = std::move(body)]() -> asio::awaitable<void> {
        try {
          co_await body();
        } catch (const std::exception&) {
        }
      },
      asio::detached);
}

}  // namespace corvel::vostrel
