#pragma once
// CoreExecutor runs the operations that change the core's life ("connect",
// "reconnect", "vpn-start", "recover", "permission-restart", "destroy",
// "connect-dns") strictly one after another, in arrival order, each logged with
// its name and running number. Single core actions do not pass through it.
// The lock is not re-entrant: a body must not run another operation here.
#include <QCoroTask>
#include <QString>
#include <memory>
#include <type_traits>

#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/state/async/async_lock.h"
#include "app/state/async/outcome.h"
#include "app/state/async/with_timeout.h"

namespace qirvo::core {

// Handed to each body; cancelling it has no effect beyond answering true.
class ExecutorHandle {
 public:
  bool cancel() { return true; }
};

class CoreExecutor {
 public:
  // body(int sequence, ExecutorHandle&) returns a QCoro::Task<T>.
  template <typename F>
  auto run(QString name, F body, bool preempt = false)
      -> std::invoke_result_t<F&, int, ExecutorHandle&> {
    using TaskT = std::invoke_result_t<F&, int, ExecutorHandle&>;
    using T = typename TaskT::value_type;
    auto handle = std::make_shared<ExecutorHandle>();
    if (preempt && current_) current_->cancel();
    auto guard = co_await lock_.lock();
    current_ = handle;
    const int n = ++sequence_;
    auto& log = shell::appLogger();
    log.tagInfo(kTag(), QStringLiteral("enter %1 #%2 preempt=%3").arg(name).arg(n).arg(preempt ? "true" : "false"));
    auto running = async::detail::captureOutcome<T>(body(n, *handle));
    async::Outcome<T> outcome = co_await std::move(running);
    if (outcome.hasError()) {
      log.tagWarn(kTag(), QStringLiteral("exit %1 #%2 error=%3").arg(name).arg(n).arg(shell::describeErrorForLog(outcome.error())));
    } else {
      log.tagInfo(kTag(), QStringLiteral("exit %1 #%2 ok").arg(name).arg(n));
    }
    if (current_ == handle) current_.reset();
    guard.release();
    co_return std::move(outcome).value();
  }

  int sequence() const { return sequence_; }
  bool isBusy() const { return lock_.isLocked(); }

 private:
  static QString kTag() { return QStringLiteral("CORE_EXEC"); }
  async::AsyncLock lock_;
  int sequence_ = 0;
  std::shared_ptr<ExecutorHandle> current_;
};

// The flag behind "a core preparation or recovery is under way".
class CoreSetupCounter {
 public:
  void begin() {
    ++count_;
    inProgress_ = true;
  }
  void end() {
    if (count_ > 0) --count_;
    inProgress_ = count_ > 0;
  }
  bool inProgress() const { return inProgress_; }
  int count() const { return count_; }

 private:
  int count_ = 0;
  bool inProgress_ = false;
};

}  // namespace qirvo::core
