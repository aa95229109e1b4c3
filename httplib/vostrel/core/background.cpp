#include "httplib/vostrel/core/background.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <algorithm>

namespace corvel::vostrel {
namespace {
// What a pool's thread knows of itself; null on other threads.
struct PoolThread {
  const BackgroundPool* pool;
  int asideDepth = 0;  // Asides open on this thread; the outermost counts
};
thread_local PoolThread* tThread = nullptr;
}  // namespace

struct BackgroundTask::State {
  std::atomic<bool> taken{false};
  std::function<void()> fn;

  // The first of the pool's thread and the spawner to get here runs the task.
  bool claimAndRun() {
    if (taken.exchange(true, std::memory_order_acq_rel)) return false;
    auto task = std::move(fn);
    try {
      task();
    } catch (...) {  // a task owns its failures; the thread must go on
    }
    return true;
  }
};

bool BackgroundTask::runHereIfPending() const { return s_ && s_->claimAndRun(); }

BackgroundPool& BackgroundPool::shared() {
  // Never destroyed: its threads may still be running while the process exits.
  static BackgroundPool* pool = new BackgroundPool(defaultThreadCount());
  return *pool;
}

size_t BackgroundPool::defaultThreadCount() {
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<size_t>(2 * cores, 4, 64);
}

BackgroundPool::BackgroundPool(size_t threads)
    : size_(std::max<size_t>(threads, 1)), ceiling_(std::max<size_t>(4 * size_, 16)) {
  work_.emplace(io_.get_executor());
}

BackgroundPool::~BackgroundPool() { stop(Duration::max()); }

void BackgroundPool::grow() {
  // A few threads from the start, so that the usual fan-out (a race of a few
  // children, the two record types of a lookup) never waits for one to be made.
  constexpr size_t kFirstThreads = 4;
  const auto wanted = [&] {
    return std::min({size_ + aside_.load(), ceiling_, std::max(queued_.load() + busy_.load(), kFirstThreads)});
  };
  if (started_.load() >= wanted()) return;
  std::lock_guard lock(threadsMutex_);
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (!it->ended) {
      ++it;
      continue;
    }
    if (it->thread.joinable()) it->thread.join();
    it = threads_.erase(it);
  }
  while (started_.load() < wanted() && !io_.stopped()) {
    {
      std::lock_guard exitLock(exitMutex_);
      ++running_;
    }
    auto self = threads_.emplace(threads_.end());
    self->thread = std::thread([this, self] { work(self); });
    started_.fetch_add(1);
  }
}

void BackgroundPool::work(std::list<Worker>::iterator self) {
  PoolThread me{this};
  tThread = &me;
  // A thread above the bound, idle this long, ends.
  constexpr auto kIdle = std::chrono::seconds(1);
  while (!io_.stopped())
    if (io_.run_one_for(kIdle) == 0 && retire(self)) break;
  tThread = nullptr;
  {
    std::lock_guard exitLock(exitMutex_);
    --running_;
  }
  exited_.notify_all();
}

bool BackgroundPool::retire(std::list<Worker>::iterator self) {
  std::lock_guard lock(threadsMutex_);
  if (started_.load() <= size_ + aside_.load()) return false;
  // Gone first, back when work is queued: a spawn meanwhile either sees this
  // thread gone and starts another, or its task is seen here.
  started_.fetch_sub(1);
  if (queued_.load() > 0) {
    started_.fetch_add(1);
    return false;
  }
  self->ended = true;
  return true;
}

bool BackgroundPool::onPoolThread() const { return tThread && tThread->pool == this; }

BackgroundTask BackgroundPool::spawn(std::function<void()> task) {
  BackgroundTask handle;
  handle.s_ = std::make_shared<BackgroundTask::State>();
  handle.s_->fn = std::move(task);
  queued_.fetch_add(1);
  asio::post(io_, [this, s = handle.s_] {
    busy_.fetch_add(1);
    queued_.fetch_sub(1);
    s->claimAndRun();
    busy_.fetch_sub(1);
  });
  grow();
  return handle;
}

BackgroundTask BackgroundPool::spawnAfter(Duration grace, std::function<void()> task) {
  BackgroundTask handle;
  handle.s_ = std::make_shared<BackgroundTask::State>();
  handle.s_->fn = std::move(task);
  if (grace <= Duration::zero()) {  // no timer to wait on: straight to a thread
    spawn([s = handle.s_] { s->claimAndRun(); });
    return handle;
  }
  if (started_.load() == 0) {  // a timer needs one thread to wait on it
    queued_.fetch_add(1);
    grow();
    queued_.fetch_sub(1);
  }
  auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::duration_cast<asio::steady_timer::duration>(grace));
  timer->async_wait([this, timer, s = handle.s_](const asio::error_code&) {
    if (s->taken.load()) return;
    // From here on like any spawned task: a thread of its own if one is to be had.
    spawn([s] { s->claimAndRun(); });
  });
  return handle;
}

void BackgroundPool::runAfter(Duration delay, const Context& stop, std::function<void()> fn) {
  if (started_.load() == 0) {  // a timer needs one thread to wait on it
    queued_.fetch_add(1);
    grow();
    queued_.fetch_sub(1);
  }
  struct Delayed {
    explicit Delayed(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
    Context::Registration registration;
  };
  auto delayed = std::make_shared<Delayed>(io_);
  delayed->timer.expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(
      std::min(delay, Duration(std::chrono::hours(24 * 365)))));
  std::weak_ptr<Delayed> weak = delayed;
  delayed->timer.async_wait([this, delayed, stop, fn = std::move(fn)](const asio::error_code& ec) mutable {
    delayed->registration = {};
    if (ec || stop.done()) return;
    // A task like any other, so that a wait inside it stands aside.
    spawn(std::move(fn));
  });
  // The timer belongs to the pool's threads: a cancellation reaches it through them.
  delayed->registration = stop.onCancel([this, weak] {
    asio::post(io_, [weak] {
      if (auto d = weak.lock()) d->timer.cancel();
    });
  });
}

BackgroundPool::Aside::Aside(BackgroundPool& pool) : pool_(pool.onPoolThread() ? &pool : nullptr) {
  if (!pool_ || tThread->asideDepth++ > 0) return;
  pool_->aside_.fetch_add(1);
  // Work queued before this thread stood aside gets a thread now; work queued
  // later gets one from its spawn, which sees this thread aside.
  if (pool_->queued_.load() > 0) pool_->grow();
}

BackgroundPool::Aside::~Aside() {
  if (!pool_ || --tThread->asideDepth > 0) return;
  pool_->aside_.fetch_sub(1);
}

void BackgroundPool::waitAside(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                               std::optional<SteadyClock::time_point> until, const std::function<bool()>& ready) {
  if (ready()) return;
  std::optional<Aside> aside;
  if (onPoolThread()) {
    lock.unlock();  // starting a thread is no work for under the caller's lock
    aside.emplace(*this);
    lock.lock();
    if (ready()) return;
  }
  if (until) cv.wait_until(lock, *until);
  else cv.wait(lock);
}

void BackgroundPool::stop(Duration grace) {
  work_.reset();
  io_.stop();
  if (onPoolThread()) return;
  {
    std::unique_lock lock(exitMutex_);
    const auto done = [&] { return running_ == 0; };
    if (grace == Duration::max()) exited_.wait(lock, done);
    else if (!exited_.wait_for(lock, grace, done)) return;  // left to the process's end
  }
  std::lock_guard lock(threadsMutex_);
  for (auto& t : threads_)
    if (t.thread.joinable()) t.thread.join();
}

}  // namespace corvel::vostrel
