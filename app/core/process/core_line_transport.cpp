/*
 * Writes lines to the child's stdin under a lock and reports whether each got through. A line
 * takes the short path when the lock is free and otherwise queues for it; both paths meet in
 * writeUnderLock, which decides whether the line is dropped, refused, already in the pipe, part of
 * a burst or waiting for room. Only a line that waits for room goes on to awaitFlush, where a
 * time-out poisons stdin for the writes after it. Coroutines take a lifetime token before they
 * suspend and check it before they touch members again.
 */
#include "app/core/process/core_line_transport.h"

#include <QByteArray>
#include <stdexcept>

#include "app/core/process/core_child_process.h"
#include "app/shell/logging/app_logger.h"
#include "app/state/async/with_timeout.h"

namespace qirvo::core {

namespace {
const QString kProcessTag = QStringLiteral("PROCESS");
}

CoreLineTransport::CoreLineTransport(async::TimerFactory& timers, Limits limits,
                                     std::function<std::int64_t()> currentSession)
    : timers_(timers), limits_(limits), currentSession_(std::move(currentSession)) {}

// Ending the lifetime turns the tokens false, so a coroutine that resumes later returns instead of
// using a destroyed transport.
CoreLineTransport::~CoreLineTransport() { lifetime_.end(); }

void CoreLineTransport::detach() {
  child_.reset();
  poisoned_ = false;
}

CoreLineTransport::Written CoreLineTransport::writeUnderLock(const std::string& line, std::int64_t requestSession,
                                                             bool sendTimedOut) {
  const std::int64_t session = currentSession_();
  // The generation is checked first, so a line of session 3 that gets the lock in session 4 is
  // dropped quietly, even when its time has run out too.
  if (requestSession != session) {
    shell::appLogger().tagWarn(kProcessTag, QStringLiteral("Drop stale core IPC write: requestSession=") +
                                                QString::number(requestSession) + QStringLiteral(" currentSession=") +
                                                QString::number(session));
    return {Written::dropped};
  }
  // The sender has already been told of the time-out, so a line that gets the lock this late must
  // not be written any more.
  if (sendTimedOut) throw async::TimeoutError("Core IPC send timed out while queued for stdin lock", limits_.sendTimeout);
  if (!child_) {
    shell::appLogger().tagWarn(kProcessTag, QStringLiteral("Cannot send message: process not started"));
    return {Written::dropped};
  }
  if (poisoned_) throw async::TimeoutError("Core stdin poisoned by previous flush timeout", limits_.sendTimeout);
  CoreStdinPipe& pipe = child_->stdinPipe();
  if (child_->hasEnded() || !pipe.isOpen()) throw std::runtime_error("stdio is not connected");
  // fromRawData wraps the bytes of `line` without copying them, so the array is good only while
  // `line` lives unchanged.
  switch (pipe.write(QByteArray::fromRawData(line.data(), static_cast<qsizetype>(line.size())))) {
    case CoreStdinPipe::WriteResult::Flushed:
      return {Written::inPipe};
    case CoreStdinPipe::WriteResult::Failed:
      throw std::runtime_error(pipe.errorString().toStdString());
    case CoreStdinPipe::WriteResult::Deferred:
      return {Written::inBurst, std::nullopt, pipe.burstWritten()};
    case CoreStdinPipe::WriteResult::Buffered:
      break;
  }
  async::Completer<void> flushed;
  pipe.whenFlushed(flushed);
  return {Written::waitingForRoom, flushed};
}

async::Completer<void> CoreLineTransport::awaitRoom() {
  // The child is looked up again because it may have been detached while the burst was awaited.
  if (!child_) throw std::runtime_error("stdio is not connected");
  async::Completer<void> flushed;
  child_->stdinPipe().whenFlushed(flushed);
  return flushed;
}

async::TimeoutHandlers<bool> CoreLineTransport::sendLimitHandlers(std::shared_ptr<bool> sendTimedOut) const {
  async::TimeoutHandlers<bool> handlers;
  // The flag is how the time-out reaches a line still queued for the lock: writeQueued reads it
  // once it holds the lock. It is shared because either side may outlive the other.
  handlers.onTimeout = [sendTimedOut, limit = limits_.sendTimeout]() -> bool {
    if (sendTimedOut) *sendTimedOut = true;
    throw async::TimeoutError("Core IPC send timed out", limit);
  };
  return handlers;
}

QCoro::Task<bool> CoreLineTransport::finish(async::AsyncLock::Guard guard, Written written,
                                            std::int64_t requestSession) {
  if (written.state == Written::inBurst) {
    // The burst leaves within this turn; the lock is free for the rest of it.
    guard.release();
    const auto self = lifetime_.token();
    const bool inPipe = co_await *written.burst;
    if (!self) co_return false;
    if (inPipe) co_return true;
    written.flushed = awaitRoom();
  }
  auto flushing = awaitFlush(std::move(guard), *written.flushed, requestSession);
  co_return co_await std::move(flushing);
}

QCoro::Task<bool> CoreLineTransport::awaitFlush(async::AsyncLock::Guard guard, async::Completer<void> flushed,
                                                std::int64_t requestSession) {
  const auto self = lifetime_.token();
  async::TimeoutHandlers<void> handlers;
  // The session is compared so that a late flush of an old child cannot clear the poisoning of a
  // newer one's pipe.
  handlers.onLate = [self, requestSession](async::Outcome<void> outcome) {
    // The flush that poisoned stdin went through after all.
    if (self && outcome.hasValue() && self->currentSession_() == requestSession) self->poisoned_ = false;
  };
  bool flushTimedOut = false;
  try {
    auto bounded = async::withTimeout(timers_, flushed.future(), limits_.flushTimeout, std::move(handlers));
    co_await std::move(bounded);
  } catch (const async::TimeoutError&) {
    // Only noted here, so that a time-out and a success both give the lock back below before they
    // part. Other errors pass through to the sender.
    flushTimedOut = true;
  }
  guard.release();
  if (!self) co_return false;
  if (flushTimedOut) {
    // After a change of generation the stuck pipe is no longer the current one, so stdin stays
    // usable, though this send still fails.
    if (currentSession_() == requestSession) poisoned_ = true;
    throw async::TimeoutError("Core stdin flush timed out", limits_.flushTimeout);
  }
  co_return true;
}

QCoro::Task<bool> CoreLineTransport::sendLine(std::string line, std::int64_t requestSession) {
  line += '\n';
  if (!lock_.isLocked()) {
    // Nobody holds the lock: it is taken, and the line written, within this
    // turn, so no time passes before the send limit could matter; its timer is
    // needed only when the line has to wait for room in the pipe.
    const auto self = lifetime_.token();
    auto guard = co_await lock_.lock();
    if (!self) co_return false;
    Written written = writeUnderLock(line, requestSession, false);
    if (written.state == Written::dropped) co_return false;
    if (written.state == Written::inPipe) co_return true;
    if (written.state == Written::inBurst) {
      guard.release();
      const bool inPipe = co_await *written.burst;
      if (!self) co_return false;
      if (inPipe) co_return true;
      written.flushed = awaitRoom();
    }
    auto flushing = awaitFlush(std::move(guard), *written.flushed, requestSession);
    // No flag is needed here: the line has already been handed to the pipe, so a time-out can only
    // end the wait, not hold the write back.
    auto bounded = async::withTimeout(timers_, std::move(flushing), limits_.sendTimeout, sendLimitHandlers(nullptr));
    co_return co_await std::move(bounded);
  }
  // The lock is taken, so the send limit starts now and covers the wait for it as well as the
  // write.
  auto sendTimedOut = std::make_shared<bool>(false);
  auto writing = writeQueued(std::move(line), requestSession, sendTimedOut);
  auto bounded = async::withTimeout(timers_, std::move(writing), limits_.sendTimeout, sendLimitHandlers(sendTimedOut));
  co_return co_await std::move(bounded);
}

QCoro::Task<bool> CoreLineTransport::writeQueued(std::string line, std::int64_t requestSession,
                                                 std::shared_ptr<bool> sendTimedOut) {
  const auto self = lifetime_.token();
  auto guard = co_await lock_.lock();
  if (!self) co_return false;
  // The flag is read only after the lock is held, since the time-out may strike at any moment of
  // the wait.
  Written written = writeUnderLock(line, requestSession, *sendTimedOut);
  if (written.state == Written::dropped) co_return false;
  if (written.state == Written::inPipe) co_return true;
  auto finishing = finish(std::move(guard), std::move(written), requestSession);
  co_return co_await std::move(finishing);
}

}  // namespace qirvo::core
