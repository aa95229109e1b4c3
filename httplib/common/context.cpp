#include "httplib/common/context.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

namespace corvel {

struct Context::State : std::enable_shared_from_this<State> {
  // The root is never done: its children need no registration with it, so
  // the requests of every thread do not meet on its lock.
  bool root = false;
  mutable std::mutex m;
  std::condition_variable cv;
  // Written under m; read without it by done(), which is asked on every round
  // of a transfer.
  std::atomic<bool> cancelled{false};
  Error err;
  Error cause;
  std::optional<SteadyClock::time_point> deadline;
  // By id, so in the order they came: a request has one or two at most.
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
  uint64_t nextId = 1;
  // The parent keeps a callback that cancels this child; it is dropped with the child.
  std::shared_ptr<State> parent;
  uint64_t parentRegistration = 0;

  ~State() {
    if (parent) {
      std::lock_guard lock(parent->m);
      parent->dropCallback(parentRegistration);
    }
  }

  void dropCallback(uint64_t id) {  // under m
    auto it = std::find_if(callbacks.begin(), callbacks.end(), [id](const auto& c) { return c.first == id; });
    if (it != callbacks.end()) callbacks.erase(it);
  }

  void cancel(const Error& why, const Error& causeError) {
    if (root) return;
    std::vector<std::pair<uint64_t, std::function<void()>>> toRun;
    {
      std::lock_guard lock(m);
      if (cancelled.load(std::memory_order_relaxed)) return;
      err = why;
      cause = causeError ? causeError : why;
      cancelled.store(true, std::memory_order_release);
      toRun.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : toRun) fn();
  }

  // A passed deadline turns into a cancellation the first time anyone looks.
  void checkDeadline() {
    if (deadline && SteadyClock::now() >= *deadline) cancel(deadlineExceededError(), Error());
  }
};

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    Registration old(std::move(*this));
    ctx_ = std::move(other.ctx_);
    id_ = other.id_;
  }
  return *this;
}

Context::Registration::~Registration() {
  if (auto ctx = ctx_.lock()) {
    std::lock_guard lock(ctx->m);
    ctx->dropCallback(id_);
  }
}

Context Context::background() {
  // Never destroyed: the library's threads may still ask for it while the
  // process exits.
  static const std::shared_ptr<State>* const root = [] {
    auto s = std::make_shared<State>();
    s->root = true;
    return new std::shared_ptr<State>(std::move(s));
  }();
  return Context(*root);
}

Context Context::withCancel(const Context& parent) {
  auto child = std::make_shared<State>();
  if (parent.s_->root) return Context(child);
  {
    std::lock_guard lock(parent.s_->m);
    child->deadline = parent.s_->deadline;
  }
  parent.s_->checkDeadline();
  std::unique_lock lock(parent.s_->m);
  if (parent.s_->cancelled) {
    const Error err = parent.s_->err, cause = parent.s_->cause;
    lock.unlock();
    child->cancel(err, cause);
    return Context(child);
  }
  const uint64_t id = parent.s_->nextId++;
  std::weak_ptr<State> weakChild = child;
  std::weak_ptr<State> weakParent = parent.s_;
  parent.s_->callbacks.emplace_back(id, [weakChild, weakParent] {
    auto c = weakChild.lock();
    auto p = weakParent.lock();
    if (!c || !p) return;
    Error err, cause;
    {
      std::lock_guard l(p->m);
      err = p->err;
      cause = p->cause;
    }
    c->cancel(err, cause);
  });
  child->parent = parent.s_;
  child->parentRegistration = id;
  return Context(child);
}

Context Context::withDeadline(const Context& parent, SteadyClock::time_point deadline) {
  Context child = withCancel(parent);
  {
    std::lock_guard lock(child.s_->m);
    if (!child.s_->deadline || deadline < *child.s_->deadline) child.s_->deadline = deadline;
  }
  child.s_->checkDeadline();
  return child;
}

Context Context::withTimeout(const Context& parent, Duration timeout) {
  return withDeadline(parent, SteadyClock::now() + timeout);
}

void Context::cancel(Error cause) const { s_->cancel(canceledError(), cause); }

bool Context::done() const {
  s_->checkDeadline();
  return s_->cancelled.load(std::memory_order_acquire);
}

Error Context::err() const {
  s_->checkDeadline();
  std::lock_guard lock(s_->m);
  return s_->err;
}

Error Context::cause() const {
  s_->checkDeadline();
  std::lock_guard lock(s_->m);
  return s_->cause;
}

std::optional<SteadyClock::time_point> Context::deadline() const {
  std::lock_guard lock(s_->m);
  return s_->deadline;
}

bool Context::waitFor(Duration timeout) const {
  auto until = SteadyClock::now() + timeout;
  std::unique_lock lock(s_->m);
  if (s_->deadline && *s_->deadline < until) until = *s_->deadline;
  s_->cv.wait_until(lock, until, [&] { return s_->cancelled.load(); });
  if (s_->cancelled) return true;
  lock.unlock();
  return done();
}

Context::Registration Context::onCancel(std::function<void()> fn) const {
  Registration r;
  {
    std::lock_guard lock(s_->m);
    if (!s_->cancelled) {
      r.ctx_ = s_;
      r.id_ = s_->nextId++;
      s_->callbacks.emplace_back(r.id_, std::move(fn));
      return r;
    }
  }
  fn();
  return r;
}

}  // namespace corvel
