/*
 * Gathers log lines from several threads under a mutex and asks the owner thread to collect them.
 * add() stores the line and posts a queued step, which either calls the due callback or arms the
 * timer. take() and clear() reset both flags, so the next line starts a new batch.
 */
#include "app/services/crash/crash_report_log_batch.h"

#include <algorithm>
#include <utility>

#include "app/state/async/timer_factory.h"

namespace qirvo::shell {

CrashReportLogBatch::CrashReportLogBatch(std::shared_ptr<async::TimerFactory> timers, std::chrono::milliseconds delay,
                                         std::size_t size, std::function<void()> due)
    : timers_(std::move(timers)), delay_(delay), size_(size), due_(std::move(due)) {}

CrashReportLogBatch::~CrashReportLogBatch() = default;

void CrashReportLogBatch::add(CrashReportLogRecord record, std::chrono::system_clock::time_point time) {
  bool first = false;
  bool full = false;
  {
    std::lock_guard lock(mutex_);
    pending_.push_back({std::move(record), time});
    const std::size_t cap = std::max<std::size_t>(size_, 1) * 10;
    if (pending_.size() > cap) pending_.erase(pending_.begin(), pending_.end() - cap);
    first = !std::exchange(armed_, true);
    full = pending_.size() >= size_ && !std::exchange(nowPosted_, true);
  }
  if (full || first) schedule(full);
}

void CrashReportLogBatch::clear() {
  std::lock_guard lock(mutex_);
  pending_.clear();
  armed_ = false;
  nowPosted_ = false;
}

std::vector<CrashReportPendingLog> CrashReportLogBatch::take() {
  // A timer left here would stop schedule() from arming one for the next batch.
  timer_.reset();
  std::lock_guard lock(mutex_);
  armed_ = false;
  nowPosted_ = false;
  return std::exchange(pending_, {});
}

void CrashReportLogBatch::schedule(bool now) {
  // Queued even on the owner thread: `due` never runs inside add(), whose
  // caller may hold its own lock.
  QMetaObject::invokeMethod(
      this,
      [this, now] {
        if (now) {
          due_();
        } else if (!timer_) {
          timer_ = timers_->singleShot(delay_, due_);
        }
      },
      Qt::QueuedConnection);
}

}  // namespace qirvo::shell
