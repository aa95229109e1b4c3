#include "app/shell/logging/crash_report_log_output.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include "app/shell/logging/app_logger.h"
#include "tests/app/shell/qstring_printer.h"
#include "tests/app/shell/fake_crash_report_client.h"
#include "tests/app/shell/fake_log_clock.h"

using namespace qirvo::shell;
using qirvo::test::FakeCrashReportClient;
using qirvo::test::FakeLogClock;
using qirvo::test::sampleInstant;

namespace {

const std::int64_t kSampleMicros =
    std::chrono::duration_cast<std::chrono::microseconds>(sampleInstant().time_since_epoch()).count();

struct Gate {
  const char* name;
  bool clientEnabled, enabled, enableLogs;
  double rate;
  bool forwarded;
};

TEST(CrashReportLogOutputTest, ForwardsOnlyWhenClientConfigurationAndSamplingAllAgree) {
  const Gate gates[] = {
      {"all on", true, true, true, 1.0, true},          {"client not started", false, true, true, 1.0, false},
      {"reporting off", true, false, true, 1.0, false}, {"logs off", true, true, false, 1.0, false},
      {"not sampled", true, true, true, 0.0, false},
  };
  for (const Gate& g : gates) {
    auto client = std::make_shared<FakeCrashReportClient>();
    client->enabled = g.clientEnabled;
    client->config = CrashReportRuntimeConfig{}.with(&CrashReportRuntimeConfig::enabled, g.enabled,
                                                     &CrashReportRuntimeConfig::enableLogs, g.enableLogs,
                                                     &CrashReportRuntimeConfig::logSessionSampleRate, g.rate);
    CrashReportLogSampling sampling;
    FakeLogClock clock{sampleInstant()};
    AppLogger logger({std::make_shared<CrashReportLogOutput>(client, sampling)}, clock.fn());
    logger.tagInfo("APP", "hello");
    EXPECT_EQ(client->records().size(), g.forwarded ? 1u : 0u) << g.name;
  }
}

TEST(CrashReportLogOutputTest, RecordHasMappedLevelBareMessageAndEventTime) {
  auto client = std::make_shared<FakeCrashReportClient>();
  CrashReportLogSampling sampling;
  FakeLogClock clock{sampleInstant()};
  AppLogger logger({std::make_shared<CrashReportLogOutput>(client, sampling)}, clock.fn());
  logger.debug("[A] d");
  logger.tagInfo("A", "i");
  logger.tagWarn("A", "w", "#0 not forwarded");
  logger.tagError("A", "e");
  logger.info("  ");
  const auto records = client->records();
  ASSERT_EQ(records.size(), 4u);
  const std::pair<QString, std::int64_t> attr{"app.log.timestamp_micros", kSampleMicros};
  EXPECT_EQ(records[0], (CrashReportLogRecord{CrashReportLogLevel::debug, "[A] d", {attr}}));
  EXPECT_EQ(records[1], (CrashReportLogRecord{CrashReportLogLevel::info, "[A] i", {attr}}));
  EXPECT_EQ(records[2], (CrashReportLogRecord{CrashReportLogLevel::warn, "[A] w", {attr}}));
  EXPECT_EQ(records[3], (CrashReportLogRecord{CrashReportLogLevel::error, "[A] e", {attr}}));
  EXPECT_EQ(crashReportLevelFor(AppLogLevel::trace), CrashReportLogLevel::trace);
  EXPECT_EQ(crashReportLevelFor(AppLogLevel::fatal), CrashReportLogLevel::fatal);
}

TEST(CrashReportLogOutputTest, CoreLineCarriesTheInstantOfItsOwnTimeText) {
  auto client = std::make_shared<FakeCrashReportClient>();
  CrashReportLogSampling sampling;
  AppLogger logger({std::make_shared<CrashReportLogOutput>(client, sampling)});
  logger.info(TimedLogMessage{"[CORE] up", "2024-05-01 10:00:00.000"});
  logger.info(TimedLogMessage{"[CORE] odd", "not a time"});
  const auto records = client->records();
  ASSERT_EQ(records.size(), 2u);
  const QDateTime local(QDate(2024, 5, 1), QTime(10, 0));
  EXPECT_EQ(records[0].integerAttributes.at(0).second, local.toMSecsSinceEpoch() * 1000);
  EXPECT_NE(records[1].integerAttributes.at(0).second, local.toMSecsSinceEpoch() * 1000);  // the event's own time
}

TEST(CrashReportLogSamplingTest, DecidedOnceFromTheClockAndKept) {
  CrashReportLogSampling in([] { return std::int64_t(1'700'000'000'000'050); });  // 50 % 10000 -> 0.005
  EXPECT_TRUE(in.isSampled(0.01));
  EXPECT_TRUE(in.isSampled(0.0));  // later rates wait for the next start
  CrashReportLogSampling out([] { return std::int64_t(1'700'000'000'005'000); });  // -> 0.5
  EXPECT_FALSE(out.isSampled(0.01));
  EXPECT_FALSE(out.isSampled(1.0));

  // With 0.01 a process forwards all of its lines or none.
  auto client = std::make_shared<FakeCrashReportClient>();
  client->config = client->config.with(&CrashReportRuntimeConfig::logSessionSampleRate, 0.01);
  CrashReportLogSampling sampling([] { return std::int64_t(1'700'000'000'000'099); });
  AppLogger logger({std::make_shared<CrashReportLogOutput>(client, sampling)});
  for (int i = 0; i < 20; ++i) logger.tagInfo("A", "x");
  EXPECT_EQ(client->records().size(), 20u);
}

}  // namespace
