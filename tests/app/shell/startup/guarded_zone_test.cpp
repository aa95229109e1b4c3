#include "app/shell/startup/guarded_zone.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <stdexcept>
#include <thread>

#include "app/shell/crash/crash_manager.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/state/async/fake_time.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/timer_factory.h"
#include "tests/support/temp_dir.h"

namespace qirvo::shell {
namespace {

using namespace std::chrono_literals;

QCoro::Task<> failLater(async::TimerFactory& timers, std::string what) {
  co_await async::sleepFor(timers, 100ms);
  throw std::runtime_error(what);
}

struct GuardedZoneTest : testing::Test {
  test::TempDir dir{"zone"};
  std::shared_ptr<async::FakeTime> time = std::make_shared<async::FakeTime>();
  std::unique_ptr<CrashManager> crash;
  std::vector<CrashRecord> records;

  void SetUp() override {
    CrashManagerOptions o;
    o.crashLogDirectory = QString::fromStdString(dir.str());
    o.appVersion = QStringLiteral("0.17.5");
    o.clock = time;
    crash = std::make_unique<CrashManager>(std::move(o));
    crash->init();  // the process hooks too: lost errors have a handler of their own
    crash->addRecordListener([this](const CrashRecord& r) { records.push_back(r); });
  }
  void TearDown() override { crash->dispose(); }
};

TEST_F(GuardedZoneTest, ErrorsOfGuardedWorkAreRecordedAsTheZones) {
  GuardedZone zone(*crash);
  async::spawnGuarded(failLater(*time, "subscription refresh failed"), "subscription refresh");
  EXPECT_TRUE(records.empty());
  time->advance(100ms);

  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, "Zone");
  EXPECT_EQ(records[0].error, "subscription refresh failed");
  EXPECT_EQ(records[0].context, QStringLiteral("subscription refresh"));
  EXPECT_FALSE(records[0].stackTrace);
  EXPECT_EQ(crash->readPendingCrash()->source, "Zone");
  bool logged = false;
  for (const QString& line : viewerLogBuffer().lines())
    logged = logged || line.contains(QStringLiteral("[CRASH] 手动记录错误 [Zone]: subscription refresh failed"));
  EXPECT_TRUE(logged);
}

TEST_F(GuardedZoneTest, TheBodyFailingAtOnceOrAfterASuspensionIsRecorded) {
  GuardedZone zone(*crash);
  zone.run([]() -> QCoro::Task<> { throw std::runtime_error("logs directory unusable"); });
  zone.run([this]() -> QCoro::Task<> { co_await failLater(*time, "preload failed"); });
  time->advance(100ms);
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.source, "Zone");
    EXPECT_FALSE(r.context) << r.context->toStdString();  // the body itself needs no name
  }
  EXPECT_EQ(records[0].error, "logs directory unusable");
  EXPECT_EQ(records[1].error, "preload failed");
}

TEST_F(GuardedZoneTest, WorkEndingOnAnotherThreadIsRecordedOnTheZonesThread) {
  GuardedZone zone(*crash);
  std::thread worker([] { async::reportGuardedError(std::make_exception_ptr(std::runtime_error("hash failed")), "hash"); });
  worker.join();
  EXPECT_TRUE(records.empty());
  QCoreApplication::processEvents();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, "Zone");
}

TEST_F(GuardedZoneTest, WithoutAZoneGuardedWorkGoesToTheLostErrorHandler) {
  {
    GuardedZone zone(*crash);
  }
  async::spawnGuarded(failLater(*time, "late"), "after the zone");
  time->advance(100ms);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, "AsyncErrorSink (after the zone)");
}

TEST_F(GuardedZoneTest, AnInnerZoneHandsBackToTheOuterOne) {
  auto outer = std::make_unique<GuardedZone>(*crash);
  {
    GuardedZone inner(*crash);
  }
  async::reportGuardedError(std::make_exception_ptr(std::runtime_error("x")), "work");
  QCoreApplication::processEvents();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, "Zone");
}

}  // namespace
}  // namespace qirvo::shell
