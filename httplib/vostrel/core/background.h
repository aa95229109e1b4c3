#pragma once
// Background work of the resolver tree (one child query of a race or hedge, one
// record type of a Dialer lookup, the HTTPDNS client's probes and refreshes, a
// retired state's closing) runs on one process-wide pool of threads sized to the
// machine, never on a thread per task.
//
// Tasks wait for other tasks (a race waits for its children, which may be races
// themselves; a lookup waits for the client's start-up), so a bounded pool could
// end with every thread waiting for work queued behind it. A pool thread that
// waits through waitAside() (or inside an Aside) therefore steps aside: the
// bound counts only the threads that are not waiting so, and the pool starts
// another thread for queued work meanwhile, up to four times the bound in all
// (at least 16), so that a flood of waiting tasks cannot take the process's
// threads; past that, queued work waits for a thread to come free (waits on the
// network all end). Threads above the bound end once idle. A waiting thread
// never runs other tasks itself: one of those could wait for the very work the
// waiter's own task still has to finish. The spawner of a task may still take
// it back and run it itself while no thread has started it.
#include <asio/io_context.hpp>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "httplib/common/context.h"

namespace corvel::vostrel {

class BackgroundTask {
 public:
  BackgroundTask() = default;
  // Runs the task on the calling thread unless a pool thread has taken it; true
  // when it ran here.
  bool runHereIfPending() const;

 private:
  friend class BackgroundPool;
  struct State;
  std::shared_ptr<State> s_;
};

class BackgroundPool {
 public:
  // The pool of the process. Threads start as tasks need them, up to the bound.
  static BackgroundPool& shared();
  explicit BackgroundPool(size_t threads);
  ~BackgroundPool();
  BackgroundPool(const BackgroundPool&) = delete;
  BackgroundPool& operator=(const BackgroundPool&) = delete;

  // Threads the pool of the process is given: twice the cores (the work mostly
  // waits on the network), at least 4, at most 64.
  static size_t defaultThreadCount();
  // The most threads the pool starts.
  size_t threadCount() const { return size_; }

  BackgroundTask spawn(std::function<void()> task);
  // A task that a pool thread takes only once `grace` has passed: a spawner that
  // expects to run it itself soon (runHereIfPending()) spares a thread's wake-up,
  // and the task still starts by then when the spawner is held up.
  BackgroundTask spawnAfter(Duration grace, std::function<void()> task);
  // Runs fn on the pool once `delay` has passed, unless `stop` is done first.
  void runAfter(Duration delay, const Context& stop, std::function<void()> fn);

  bool onPoolThread() const;

  // While one lives on a thread of this pool, the thread counts as waiting for
  // other work: the pool may start another in its place. Does nothing elsewhere.
  class Aside {
   public:
    explicit Aside(BackgroundPool& pool);
    ~Aside();
    Aside(const Aside&) = delete;
    Aside& operator=(const Aside&) = delete;

   private:
    BackgroundPool* pool_;
  };

  // One wait of cv.wait_until(lock, until) (no limit without `until`) for
  // `ready`, which is checked under the lock before sleeping, standing aside on
  // a pool thread. May return before `ready` holds, as cv waits may: callers
  // re-check.
  void waitAside(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 std::optional<SteadyClock::time_point> until, const std::function<bool()>& ready);
  // Waits until `ready` holds.
  void waitAside(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, const std::function<bool()>& ready) {
    while (!ready()) waitAside(lock, cv, std::nullopt, ready);
  }

  // Threads running now.
  size_t liveThreads() const { return started_.load(); }

  // Starts no task after this and waits (up to `grace`) for the running ones to
  // end; for the process's exit. Queued tasks are dropped.
  void stop(Duration grace);

 private:
  struct Worker {
    std::thread thread;
    bool ended = false;  // guarded by threadsMutex_: left its loop, to be joined
  };
  // Starts threads while the tasks queued and running outnumber them, up to the
  // bound plus the threads standing aside, never past the ceiling.
  void grow();
  void work(std::list<Worker>::iterator self);
  // True when the calling idle thread is above the bound and has to end.
  bool retire(std::list<Worker>::iterator self);

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  size_t size_;
  size_t ceiling_;  // the most threads, those standing aside included
  std::mutex threadsMutex_;
  std::list<Worker> threads_;       // guarded by threadsMutex_
  std::atomic<size_t> started_{0};  // threads that have not retired
  std::atomic<size_t> queued_{0};   // spawned tasks no thread has started yet
  std::atomic<size_t> busy_{0};     // tasks running (waiting ones included)
  std::atomic<size_t> aside_{0};    // pool threads standing aside
  std::mutex exitMutex_;
  std::condition_variable exited_;
  size_t running_ = 0;  // guarded by exitMutex_: threads inside work()
};

// A task on the pool of the process.
inline BackgroundTask spawnBackground(std::function<void()> task) {
  return BackgroundPool::shared().spawn(std::move(task));
}

}  // namespace corvel::vostrel
