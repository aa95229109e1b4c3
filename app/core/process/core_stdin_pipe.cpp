#include "app/core/process/core_stdin_pipe.h"

#include "app/state/async/call_soon.h"

#include <QProcess>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <pthread.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace qirvo::core {

namespace {

// True when SIGPIPE is (now) ignored. A default disposition is turned into
// "ignore", as QProcess itself does before its first write to a child's stdin,
// so the transport behaves as it did on QProcess's pipe; a handler someone
// installed is left alone and writes mask the signal instead.
bool ignoreSigpipe() {
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) != 0) return false;
  if (current.sa_handler == SIG_IGN) return true;
  if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO)) return false;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

// write(2) that cannot raise SIGPIPE: when the signal is not ignored anyway it is
// blocked for this thread around the write and a SIGPIPE the write raised is
// taken off the pending set before the mask comes back.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size, bool sigpipeIgnored) {
  for (;;) {
    ssize_t n;
    if (sigpipeIgnored) {
      n = ::write(fd, data, size);
    } else {
      sigset_t pipeSet, old, pendingBefore;
      sigemptyset(&pipeSet);
      sigaddset(&pipeSet, SIGPIPE);
      sigpending(&pendingBefore);
      const bool wasPending = sigismember(&pendingBefore, SIGPIPE) == 1;
      pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
      n = ::write(fd, data, size);
      const int saved = errno;
      if (n < 0 && saved == EPIPE && !wasPending) {
        const struct timespec zero {};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      errno = saved;
    }
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// True when the child has ended (or was already reaped), without reaping it:
// QProcess does that.
bool hasExited(pid_t pid) {
  if (pid <= 0) return false;
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
    if (errno != EINTR) return errno == ECHILD;
  }
}

QString errnoText(const char* what, int err) {
  return QString::fromUtf8(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
}

}  // namespace

CoreStdinPipe::CoreStdinPipe() : sigpipeIgnored_(ignoreSigpipe()) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "core stdin pipe");
  childEnd_ = fds[0];
  fd_ = fds[1];
  // The child's set-up puts its stdout and stderr on fds 1 and 2 before ours
  // runs; a read end sitting there would be overwritten.
  if (childEnd_ <= STDERR_FILENO) {
    const int moved = ::fcntl(childEnd_, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(childEnd_);
    childEnd_ = moved;
  }
  if (childEnd_ < 0 || ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK) != 0) {
    const int err = errno;
    if (childEnd_ >= 0) ::close(childEnd_);
    ::close(fd_);
    throw std::system_error(err, std::generic_category(), "core stdin pipe");
  }
}

CoreStdinPipe::~CoreStdinPipe() {
  *alive_ = false;
  releaseChildEnd();
  close();
}

void CoreStdinPipe::attachAsStdin(QProcess& process) {
  // QProcess leaves fd 0 alone; the child's own set-up runs first, then the
  // pipe replaces fd 0 (dup2 drops close-on-exec on the copy).
  process.setInputChannelMode(QProcess::ForwardedInputChannel);
  std::function<void()> base = process.childProcessModifier();
  const int readEnd = childEnd_;
  process.setChildProcessModifier([base, readEnd] {
    if (base) base();
    if (::dup2(readEnd, STDIN_FILENO) < 0) ::_exit(127);
  });
}

void CoreStdinPipe::releaseChildEnd() {
  if (childEnd_ >= 0) ::close(childEnd_);
  childEnd_ = -1;
}

CoreStdinPipe::WriteResult CoreStdinPipe::write(const QByteArray& data) {
  if (fd_ < 0) {
    if (error_.isEmpty()) error_ = QStringLiteral("core stdin is closed");
    return WriteResult::Failed;
  }
  if (blocked_) {
    // Earlier bytes wait for room; these go behind them.
    buffer_.append(data);
    return WriteResult::Buffered;
  }
  if (burst_) {
    buffer_.append(data);
    return WriteResult::Deferred;
  }
  // The first line of a burst goes at once; the burst ends with the turn.
  burst_ = std::make_shared<BurstState>();
  std::weak_ptr<bool> alive = alive_;
  async::callSoon([this, alive] {
    if (auto a = alive.lock(); a && *a) endBurst();
  });
  const ssize_t n = writeWithoutSigpipe(fd_, data.constData(), static_cast<size_t>(data.size()), sigpipeIgnored_);
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    if (errno == EPIPE && hasExited(peer_)) {
      // The core is gone and its exit is on its way: the exit handling settles
      // the request, as it does for a line the core took and never answered.
      exitedPeer_ = true;
      fail(QStringLiteral("core stdin is closed"));
      return WriteResult::Flushed;
    }
    fail(errno == EPIPE ? QStringLiteral("core stdin is closed") : errnoText("core stdin write failed", errno));
    return WriteResult::Failed;
  }
  const qsizetype written = n < 0 ? 0 : static_cast<qsizetype>(n);
  if (written == data.size()) return WriteResult::Flushed;
  buffer_.resize(0);
  buffer_.append(data.constData() + written, data.size() - written);  // data may be borrowed
  offset_ = 0;
  blocked_ = true;
  setNotifierEnabled(true);
  return WriteResult::Buffered;
}

void CoreStdinPipe::settleBurst(std::optional<bool> inPipe, const std::string& error) {
  const auto burst = std::exchange(burst_, nullptr);
  burst->inPipe = inPipe;
  burst->error = error;
  for (auto h : std::exchange(burst->waiters, {})) async::callSoon([h] { h.resume(); });
}

void CoreStdinPipe::endBurst() {
  if (!burst_) return;
  if (blocked_) return settleBurst(false, {});
  if (bufferedBytes() > 0 && !writeBuffered()) {
    // Broken; a core that has ended counts as written (see writeBuffered).
    if (!burst_) return;  // settled by the close
    return settleBurst(true, {});
  }
  if (bufferedBytes() > 0) {
    blocked_ = true;
    setNotifierEnabled(true);
    return settleBurst(false, {});
  }
  const auto waiters = std::exchange(flushWaiters_, {});
  for (auto w : waiters) w.complete();
  settleBurst(true, {});
}

void CoreStdinPipe::whenFlushed(async::Completer<void> flushed) {
  if (bufferedBytes() == 0 && fd_ >= 0) {
    flushed.complete();
    return;
  }
  if (fd_ < 0) {
    flushed.completeError(std::runtime_error(error_.isEmpty() ? "core stdin is closed" : error_.toStdString()));
    return;
  }
  flushWaiters_.push_back(std::move(flushed));
}

bool CoreStdinPipe::writeBuffered() {
  while (bufferedBytes() > 0) {
    const ssize_t n = writeWithoutSigpipe(fd_, buffer_.constData() + offset_, static_cast<size_t>(bufferedBytes()),
                                          sigpipeIgnored_);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      if (errno == EPIPE && hasExited(peer_)) {
        // As in write(): the exit handling settles the waiting requests.
        buffer_.clear();
        offset_ = 0;
        exitedPeer_ = true;
        for (auto& w : std::exchange(flushWaiters_, {})) w.complete();
        fail(QStringLiteral("core stdin is closed"));
        return false;
      }
      fail(errno == EPIPE ? QStringLiteral("core stdin is closed") : errnoText("core stdin write failed", errno));
      return false;
    }
    offset_ += n;
  }
  buffer_.resize(0);  // keeps its room for the next burst
  offset_ = 0;
  return true;
}

void CoreStdinPipe::onWritable() {
  if (!writeBuffered() || bufferedBytes() > 0) return;
  blocked_ = false;
  setNotifierEnabled(false);
  for (auto& w : std::exchange(flushWaiters_, {})) w.complete();
}

void CoreStdinPipe::fail(const QString& error) {
  error_ = error;
  close();
}

void CoreStdinPipe::close() {
  if (notifier_) {
    notifier_->setEnabled(false);
    // May run inside the notifier's own signal.
    notifier_.release()->deleteLater();
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
  offset_ = 0;
  blocked_ = false;
  const std::string why = error_.isEmpty() ? std::string("core stdin is closed") : error_.toStdString();
  for (auto& w : std::exchange(flushWaiters_, {})) w.completeError(std::runtime_error(why));
  if (burst_) {
    if (exitedPeer_) settleBurst(true, {});
    else settleBurst(std::nullopt, why);
  }
}

void CoreStdinPipe::setNotifierEnabled(bool on) {
  if (!notifier_) {
    if (!on) return;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { onWritable(); });
  }
  notifier_->setEnabled(on);
}

}  // namespace qirvo::core
