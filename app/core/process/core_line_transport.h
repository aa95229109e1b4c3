#pragma once
// CoreLineTransport: writes request lines to the core's stdin, one writer at a
// time in arrival order (a FIFO lock makes each line's write one unit, so lines
// never interleave; while a full pipe holds a line back, the lock stays with it
// until its flush, so later lines queue behind it rather than pile up in
// memory). Lines of one burst leave in one write (CoreStdinPipe). A send is
// limited to sendTimeout in all, lock wait included; a flush that takes longer
// than flushTimeout poisons stdin: every later write fails at once until that
// flush goes through or the child is detached.
//
// Writes carry the process generation they began in and are dropped once it has
// moved on; the generation is read from the transport's owner.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <QCoroTask>

#include "app/core/lifetime_token.h"
#include "app/core/process/core_stdin_pipe.h"
#include "app/state/async/async_lock.h"
#include "app/state/async/completer.h"
#include "app/state/async/timer_factory.h"
#include "app/state/async/with_timeout.h"

namespace qirvo::core {

class CoreChildProcess;

class CoreLineTransport {
 public:
  struct Limits {
    std::chrono::milliseconds sendTimeout;
    std::chrono::milliseconds flushTimeout;
  };
  CoreLineTransport(async::TimerFactory& timers, Limits limits, std::function<std::int64_t()> currentSession);
  ~CoreLineTransport();
  CoreLineTransport(const CoreLineTransport&) = delete;
  CoreLineTransport& operator=(const CoreLineTransport&) = delete;

  // The child whose stdin takes the lines; none: writes are dropped.
  void attach(std::shared_ptr<CoreChildProcess> child) { child_ = std::move(child); }
  // Also clears the poisoning: it belonged to the detached child's pipe.
  void detach();

  // `line` without its newline. True when written and flushed, false when
  // dropped (stale generation, no process); throws async::TimeoutError on a
  // time-out or a poisoned stdin and another error on a broken one.
  QCoro::Task<bool> sendLine(std::string line, std::int64_t requestSession);
  bool stdinPoisoned() const { return poisoned_; }

 private:
  // What became of a line written under the lock.
  struct Written {
    enum { dropped, inPipe, inBurst, waitingForRoom } state;
    std::optional<async::Completer<void>> flushed{};  // waitingForRoom
    std::optional<CoreStdinPipe::BurstWritten> burst{};  // inBurst
  };
  Written writeUnderLock(const std::string& line, std::int64_t requestSession, bool sendTimedOut);
  // Settles a line that did not go out at once; the lock is held only while a
  // full pipe makes the line wait for room.
  QCoro::Task<bool> finish(async::AsyncLock::Guard guard, Written written, std::int64_t requestSession);
  // After a burst found the pipe full: what is left of it waits for room.
  async::Completer<void> awaitRoom();
  async::TimeoutHandlers<bool> sendLimitHandlers(std::shared_ptr<bool> sendTimedOut) const;
  QCoro::Task<bool> writeQueued(std::string line, std::int64_t requestSession, std::shared_ptr<bool> sendTimedOut);
  QCoro::Task<bool> awaitFlush(async::AsyncLock::Guard guard, async::Completer<void> flushed, std::int64_t requestSession);

  async::TimerFactory& timers_;
  Limits limits_;
  std::function<std::int64_t()> currentSession_;
  std::shared_ptr<CoreChildProcess> child_;
  async::AsyncLock lock_;
  bool poisoned_ = false;
  LifetimeAnchor<CoreLineTransport> lifetime_{*this};
};

}  // namespace qirvo::core
