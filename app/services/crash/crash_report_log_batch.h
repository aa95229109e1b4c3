#pragma once
// Structured log lines gathered into batches, so the service gets one envelope
// for many lines. The first line of a batch arms a timer of `delay`; a full
// batch (`size` lines) asks at once. Either way `due` runs on the thread that
// created the batch, and the sender takes the lines with take(). While nobody
// takes them at most ten batches wait: the oldest lines give way first, so
// memory stays bounded while the service is slow.
//
//   CrashReportLogBatch batch(timers, 5s, 100, [&] { send(batch.take()); });
//   batch.add(record, now);              // from any thread
#include <QObject>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/services/crash/crash_report_envelope.h"

namespace qirvo::async {
class TimerFactory;
class Timer;
}  // namespace qirvo::async

namespace qirvo::shell {

class CrashReportLogBatch final : public QObject {
 public:
  CrashReportLogBatch(std::shared_ptr<async::TimerFactory> timers, std::chrono::milliseconds delay, std::size_t size,
                      std::function<void()> due);
  ~CrashReportLogBatch() override;

  // Any thread.
  void add(CrashReportLogRecord record, std::chrono::system_clock::time_point time);
  // Any thread: the lines are dropped; a `due` already on its way finds none.
  void clear();
  // The owner thread: the lines gathered so far; the next line starts a new
  // batch.
  std::vector<CrashReportPendingLog> take();

 private:
  void schedule(bool now);

  std::shared_ptr<async::TimerFactory> timers_;
  const std::chrono::milliseconds delay_;
  const std::size_t size_;
  const std::function<void()> due_;
  std::mutex mutex_;
  std::vector<CrashReportPendingLog> pending_;
  bool armed_ = false;      // this batch asked for its delay
  bool nowPosted_ = false;  // this batch asked to go at once
  std::unique_ptr<async::Timer> timer_;  // owner thread only
};

}  // namespace qirvo::shell
