// The batches of structured log lines on fake time: when a batch is due (its
// delay from the first line, or at once when full), that a taken batch starts
// anew, the bound on waiting lines and the hop to the owner thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

#include "app/services/crash/crash_report_log_batch.h"
#include "app/state/async/fake_time.h"
#include "tests/support/async_probe.h"

namespace qirvo::shell {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kDelay = 5s;

class CrashReportLogBatchTest : public ::testing::Test {
 protected:
  // The callback stores the thread before it raises the count, so a test that has seen the new
  // count can read the thread that goes with it. It captures the fixture, so a batch must not
  // outlive the test that made it.
  std::unique_ptr<CrashReportLogBatch> make(std::size_t size) {
    return std::make_unique<CrashReportLogBatch>(time, kDelay, size, [this] {
      dueThread = QThread::currentThread();
      ++due;
    });
  }

  // Each body is the line's running number, so a test can tell from the bodies alone which lines
  // survived and in what order.
  void add(CrashReportLogBatch& batch, int n, int from = 0) {
    for (int i = from; i < from + n; ++i)
      batch.add({CrashReportLogLevel::info, QString::number(i), {}}, time->wallNow());
  }

  static QStringList bodies(const std::vector<CrashReportPendingLog>& logs) {
    QStringList out;
    for (const auto& l : logs) out << l.record.body;
    return out;
  }

  // One pass may run work that posts more work, so the loop is pumped a few times. It never waits,
  // which suits work this thread has already posted but not work still on its way from another.
  static void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  std::shared_ptr<async::FakeTime> time = std::make_shared<async::FakeTime>();
  std::atomic<int> due{0};
  std::atomic<QThread*> dueThread{nullptr};
};

TEST_F(CrashReportLogBatchTest, TheDelayRunsFromTheFirstLineAndLaterLinesDoNotExtendIt) {
  auto batch = make(100);
  add(*batch, 1);
  settle();
  time->advance(3s);
  add(*batch, 1, 1);
  settle();
  // 3s plus 1.999s puts the clock at 4.999s, one millisecond short of the first line's deadline.
  // Had the second line restarted the delay, the batch would fall due at 8s and the count would
  // still be 0 at 5s.
  time->advance(kDelay - 3s - 1ms);
  settle();
  EXPECT_EQ(due, 0);
  time->advance(1ms);
  settle();
  EXPECT_EQ(due, 1);
  EXPECT_EQ(bodies(batch->take()), (QStringList{"0", "1"}));
}

TEST_F(CrashReportLogBatchTest, AFullBatchIsDueAtOnceAndTakingItCancelsItsDelay) {
  struct Row {
    std::size_t size;
    int lines;
    int dueAtOnce;
  } rows[] = {{3, 2, 0}, {3, 3, 1}, {3, 4, 1}, {1, 1, 1}};
  // Four lines in a batch of three still give one call, and take() then hands over all four, not
  // just the first three.
  for (const Row& r : rows) {
    due = 0;
    auto batch = make(r.size);
    add(*batch, r.lines);
    EXPECT_EQ(due, 0) << "never inside add(); size " << r.size << " lines " << r.lines;
    settle();
    EXPECT_EQ(due, r.dueAtOnce) << "size " << r.size << " lines " << r.lines;
    if (r.dueAtOnce) {
      EXPECT_EQ(batch->take().size(), std::size_t(r.lines));
      time->advance(kDelay);
      settle();
      EXPECT_EQ(due, 1) << "the first line's delay went with the batch; size " << r.size;
    }
  }
}

TEST_F(CrashReportLogBatchTest, ATakenBatchStartsANewOneWithItsOwnDelay) {
  auto batch = make(2);
  add(*batch, 2);
  settle();
  ASSERT_EQ(due, 1);
  batch->take();
  add(*batch, 1, 2);
  settle();
  EXPECT_EQ(due, 1);
  time->advance(kDelay);
  settle();
  EXPECT_EQ(due, 2);
  add(*batch, 1, 3);
  settle();
  EXPECT_EQ(due, 3) << "the second batch is full";
  EXPECT_EQ(bodies(batch->take()), (QStringList{"2", "3"}));
}

TEST_F(CrashReportLogBatchTest, AtMostTenBatchesWaitAndTheOldestLinesGiveWay) {
  struct Row {
    int lines;
    QString oldest;
  } rows[] = {{20, "0"}, {21, "1"}, {35, "15"}};
  for (const Row& r : rows) {
    auto batch = make(2);  // nobody takes: the sender is slow
    add(*batch, r.lines);
    // Ten batches of two lines bound the queue at 20. With 35 lines the first 15 are dropped, so
    // bodies 15 to 34 remain.
    const auto logs = batch->take();
    ASSERT_EQ(logs.size(), 20u) << r.lines;
    EXPECT_EQ(logs.front().record.body, r.oldest) << r.lines;
    EXPECT_EQ(logs.back().record.body, QString::number(r.lines - 1)) << r.lines;
  }
}

TEST_F(CrashReportLogBatchTest, ClearedLinesAreNotSentWhenTheBatchFallsDue) {
  auto batch = make(100);
  add(*batch, 3);
  settle();
  batch->clear();
  time->advance(kDelay);
  settle();
  // clear() drops the lines but leaves the running delay in place, so the owner is still called
  // and must cope with an empty take().
  EXPECT_EQ(due, 1);
  EXPECT_TRUE(batch->take().empty());
}

TEST_F(CrashReportLogBatchTest, LinesFromAnotherThreadFallDueOnTheOwnerThread) {
  auto batch = make(2);
  std::thread([&] { add(*batch, 2); }).join();
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return due == 1; }));
  EXPECT_EQ(dueThread, QThread::currentThread());
  EXPECT_EQ(batch->take().size(), 2u);
}

}  // namespace
}  // namespace qirvo::shell
