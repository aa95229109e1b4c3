#pragma once
// CoreStdinPipe: the core's standard input as a pipe the transport owns. QProcess
// would turn every line into a write plus a poll and toggle its write notifier (a
// round of event-loop wake-ups) even when the pipe has room; here a line goes
// straight into the pipe with one non-blocking write, and only the part a full
// pipe refuses is kept and written when the pipe becomes writable again.
//
// Lines written in one burst (one turn of the event loop, as when a batch of
// replies wakes as many callers that each send their next request) go out in one
// write(2) at the end of the turn rather than one each: the first goes at once,
// the rest wait for the end of the turn. A line counts as flushed when all of
// its bytes are in the pipe. Writes never raise SIGPIPE.
#include <QByteArray>
#include <QString>
#include <coroutine>
#include <stdexcept>
#include <string>
#include <memory>
#include <optional>
#include <vector>

#include "app/state/async/completer.h"

class QProcess;
class QSocketNotifier;

namespace qirvo::core {

class CoreStdinPipe {
 public:
  // Throws std::system_error when no pipe can be made.
  CoreStdinPipe();
  ~CoreStdinPipe();
  CoreStdinPipe(const CoreStdinPipe&) = delete;
  CoreStdinPipe& operator=(const CoreStdinPipe&) = delete;

  // Makes `process` start its child with the pipe's read end as fd 0, after the
  // process's own child set-up (signal reset) has run. Call before start.
  void attachAsStdin(QProcess& process);
  // After the fork only the child may hold the read end: a child that exits or
  // closes its stdin must turn our writes into errors, not into a pipe that
  // fills for ever.
  void releaseChildEnd();
  // The child reading the pipe. A write that finds the pipe broken because this
  // process has ended counts as written: the exit settles what waits for a
  // reply. A pipe broken while the child lives on is a write error.
  void setPeer(qint64 pid) { peer_ = static_cast<int>(pid); }

  enum class WriteResult {
    Flushed,   // in the pipe
    Deferred,  // goes out with the burst at the end of this turn: await burstWritten()
    Buffered,  // the pipe is full; waits for room: await whenFlushed()
    Failed,    // the pipe is broken or closed (errorString says why); nothing was taken
  };
  // Writes `data` after whatever is still waiting.
  WriteResult write(const QByteArray& data);
  // The end of a burst, awaited by its Deferred lines: true once the burst is
  // in the pipe, false when the pipe filled up first (the rest then waits for
  // room, as for a Buffered write); throws when the pipe broke.
  struct BurstState {
    std::optional<bool> inPipe;
    std::string error;
    std::vector<std::coroutine_handle<>> waiters;
  };
  class BurstWritten {
   public:
    explicit BurstWritten(std::shared_ptr<BurstState> s) : state_(std::move(s)) {}
    bool await_ready() const noexcept { return state_->inPipe || !state_->error.empty(); }
    void await_suspend(std::coroutine_handle<> h) { state_->waiters.push_back(h); }
    bool await_resume() const {
      if (!state_->error.empty()) throw std::runtime_error(state_->error);
      return *state_->inPipe;
    }

   private:
    std::shared_ptr<BurstState> state_;
  };
  BurstWritten burstWritten() const { return BurstWritten(burst_); }
  qsizetype bufferedBytes() const { return buffer_.size() - offset_; }
  // Completes when every byte written so far is in the pipe; fails when the pipe
  // breaks or closes first. Completes at once when nothing is waiting.
  void whenFlushed(async::Completer<void> flushed);
  // Closes our end; waiting flushes fail and later writes fail.
  void close();
  bool isOpen() const { return fd_ >= 0; }
  QString errorString() const { return error_; }

 private:
  void endBurst();
  void onWritable();
  bool writeBuffered();  // false on a broken pipe
  void fail(const QString& error);
  void setNotifierEnabled(bool on);

  int fd_ = -1;           // our write end, non-blocking
  int childEnd_ = -1;     // the read end until the child has it
  int peer_ = 0;
  bool sigpipeIgnored_ = false;
  QByteArray buffer_;
  qsizetype offset_ = 0;  // bytes of buffer_ already in the pipe
  std::unique_ptr<QSocketNotifier> notifier_;
  std::vector<async::Completer<void>> flushWaiters_;
  bool blocked_ = false;     // the pipe was full: the notifier waits for room
  bool exitedPeer_ = false;  // the pipe broke because the child had ended
  std::shared_ptr<BurstState> burst_;  // set while a burst is open
  void settleBurst(std::optional<bool> inPipe, const std::string& error);
  QString error_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qirvo::core
