#include "app/shell/logging/app_logger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <atomic>
#include <deque>
#include <future>
#include <thread>

#include "app/shell/logging/console_log_output.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/logging/rotating_file_log_output.h"
#include "tests/app/shell/qstring_printer.h"
#include "tests/app/shell/fake_log_clock.h"
#include "tests/support/temp_dir.h"

using namespace qirvo::shell;
using qirvo::test::FakeLogClock;
using qirvo::test::sampleInstant;
using testing::ElementsAre;

namespace {

// A logger over fresh rings, a captured console and files in a temporary directory.
struct LoggerFixture {
  FakeLogClock clock{sampleInstant()};
  qirvo::test::TempDir dir{"logs"};
  std::shared_ptr<MemoryLogOutput> viewer = std::make_shared<MemoryLogOutput>(2000, true);
  std::shared_ptr<MemoryLogOutput> recent = std::make_shared<MemoryLogOutput>(1000, false);
  std::shared_ptr<RotatingFileLogOutput> files;
  std::vector<QByteArray> console;
  std::unique_ptr<AppLogger> logger;

  LoggerFixture() {
    files = std::make_shared<RotatingFileLogOutput>(
        RotatingFileSettings{QString::fromStdString(dir.str()), 1'048'576, 10, clock.fn()});
    logger = std::make_unique<AppLogger>(
        std::vector<std::shared_ptr<LogOutput>>{
            std::make_shared<ConsoleLogOutput>([this](const QByteArray& t) { console.push_back(t); }), files,
            viewer, recent},
        clock.fn());
    logger->init();
  }
  std::string fileText() {
    logger->flush();
    return qirvo::test::readFile(files->currentFilePath().toStdString());
  }
};

TEST(AppLoggerTest, LinesCarryTagLevelAndUtcPlus8TimeWhateverTheZone) {
  qputenv("TZ", "America/Los_Angeles");
  tzset();
  LoggerFixture f;
  f.logger->tagInfo("STORAGE", QStringLiteral("初始化完成"));
  f.clock.set(std::chrono::sys_days{std::chrono::year{2026} / 12 / 31} + std::chrono::hours(20) +
              std::chrono::milliseconds(5));
  f.logger->tagWarn("CORE", "late");
  f.logger->tagError("EXIT", "bye");
  f.logger->debug("[CONFIG] plain");
  f.logger->info(TimedLogMessage{"[CORE] from core", "2024-05-01 10:00:00.000"});
  qunsetenv("TZ");
  tzset();

  EXPECT_THAT(f.viewer->lines(), ElementsAre("2026-12-19 17:59:27.041 [INFO] [STORAGE] 初始化完成",
                                             "2027-01-01 04:00:00.005 [WARNING] [CORE] late",
                                             "2027-01-01 04:00:00.005 [ERROR] [EXIT] bye",
                                             "2027-01-01 04:00:00.005 [DEBUG] [CONFIG] plain",
                                             "2024-05-01 10:00:00.000 [INFO] [CORE] from core"));
  EXPECT_EQ(f.fileText(), f.viewer->lines().join('\n').toStdString() + "\n");
  ASSERT_EQ(f.console.size(), 5u);
  EXPECT_EQ(f.console[0], QByteArray("2026-12-19 17:59:27.041 [INFO] [STORAGE] 初始化完成"));
}

TEST(AppLoggerTest, WhiteSpaceOnlyMessageReachesNoOutput) {
  LoggerFixture f;
  f.logger->info("   \n\t ");
  f.logger->warning("", "stack");
  EXPECT_TRUE(f.viewer->lines().isEmpty());
  EXPECT_TRUE(f.recent->lines().isEmpty());
  EXPECT_TRUE(f.console.empty());
  EXPECT_EQ(f.fileText(), "");
}

TEST(AppLoggerTest, StackTraceLinesGoToViewerRingAndFileButNotRecentRing) {
  LoggerFixture f;
  f.logger->tagWarn("NET", "failed", "  #0 a\n#1 b\n#2 c\n#3 d\n#4 e \n");
  const auto entries = f.viewer->entries();
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].level, AppLogLevel::warning);
  EXPECT_EQ(entries[1], (LogEntry{"#0 a", std::nullopt}));
  EXPECT_EQ(entries[5], (LogEntry{"#4 e", std::nullopt}));
  EXPECT_EQ(f.recent->lines().size(), 1);
  EXPECT_EQ(f.fileText(), "2026-12-19 17:59:27.041 [WARNING] [NET] failed\n#0 a\n#1 b\n#2 c\n#3 d\n#4 e\n");
  EXPECT_EQ(f.console.size(), 2u);
}

TEST(AppLoggerTest, BothNameSetsWriteTheSameLine) {
  // The static names go through the process-wide logger, here the fallback one.
  MemoryLogOutput& ring = viewerLogBuffer();
  ring.clear();
  auto timeless = [&] {
    QStringList out;
    for (const QString& line : ring.lines()) out.append(line.size() > 24 && line[4] == '-' ? line.mid(24) : line);
    return out;
  };
  AppLogger::logInfo("AUTH", "signed in");
  appLogger().tagInfo("AUTH", "signed in");
  AppLogger::logWarning("PROXIES", "刷新订阅失败", std::runtime_error("timeout"), "#0 frame");
  appLogger().tagWarn("PROXIES", "刷新订阅失败", "timeout\n#0 frame");
  AppLogger::logError("PLUGIN", "save failed", QStringLiteral("disk full"));
  appLogger().tagError("PLUGIN", "save failed", "disk full");
  appLogger().error("[PLUGIN] save failed", std::runtime_error("disk full"));
  EXPECT_THAT(timeless(), ElementsAre("[INFO] [AUTH] signed in", "[INFO] [AUTH] signed in",
                                      "[WARNING] [PROXIES] 刷新订阅失败", "timeout", "#0 frame",
                                      "[WARNING] [PROXIES] 刷新订阅失败", "timeout", "#0 frame",
                                      "[ERROR] [PLUGIN] save failed", "disk full", "[ERROR] [PLUGIN] save failed",
                                      "disk full", "[ERROR] [PLUGIN] save failed", "disk full"));
  EXPECT_EQ(recentLogBuffer().capacity(), 1000);
  EXPECT_FALSE(recentLogBuffer().includesStackLines());
  EXPECT_EQ(ring.capacity(), 2000);
  EXPECT_TRUE(ring.includesStackLines());
}

TEST(AppLoggerTest, JsonParseErrorAttachedToALineQuotesNoInput) {
  LoggerFixture f;
  try {
    const auto parsed = nlohmann::json::parse(R"({"app_token": "secret-abc" oops})");
    (void)parsed;
  } catch (const nlohmann::json::parse_error& e) {
    f.logger->error("[AUTH] parse failed", e);
  }
  const QString all = f.viewer->lines().join('\n');
  EXPECT_FALSE(all.contains("secret")) << all.toStdString();
  EXPECT_TRUE(all.contains("JSON parse error (syntax error) at byte")) << all.toStdString();
}

TEST(AppLoggerTest, AFailingOutputCostsNoOtherOutputTheLine) {
  // A file output on a full disk sits between the console and the rings.
  struct Throwing : LogOutput {
    void write(const LogRecord&) override { throw std::runtime_error("No space left on device"); }
    void flush() override { throw std::runtime_error("No space left on device"); }
  };
  auto before = std::make_shared<MemoryLogOutput>(10, true);
  auto after = std::make_shared<MemoryLogOutput>(10, true);
  auto last = std::make_shared<MemoryLogOutput>(10, false);
  AppLogger logger({before, std::make_shared<Throwing>(), after, last});
  EXPECT_NO_THROW(logger.tagInfo("APP", "x"));
  EXPECT_NO_THROW(logger.flush());
  logger.tagInfo("APP", "y");
  for (const auto& ring : {before, after, last}) {
    ASSERT_EQ(ring->lines().size(), 2);
    EXPECT_TRUE(ring->lines()[1].endsWith("[APP] y"));
  }
}

TEST(MemoryLogOutputTest, RingsStayBoundedAndDropTheOldest) {
  FakeLogClock clock{sampleInstant()};
  auto viewer = std::make_shared<MemoryLogOutput>(2000, true);
  auto recent = std::make_shared<MemoryLogOutput>(1000, false);
  AppLogger logger({viewer, recent}, clock.fn());
  for (int i = 0; i < 2500; ++i) logger.tagInfo("APP", QString::number(i));
  logger.tagWarn("APP", "with stack", "s1\ns2");
  EXPECT_EQ(viewer->lines().size(), 2000);
  EXPECT_EQ(recent->lines().size(), 1000);
  EXPECT_TRUE(viewer->lines().front().endsWith("[APP] 503"));  // continuation lines count
  EXPECT_EQ(viewer->lines().back(), "s2");
  EXPECT_TRUE(recent->lines().front().endsWith("[APP] 1501"));
}

TEST(MemoryLogOutputTest, RecentSkipsContinuationsAndLowerLevels) {
  FakeLogClock clock{sampleInstant()};
  auto ring = std::make_shared<MemoryLogOutput>(100, true);
  AppLogger logger({ring}, clock.fn());
  logger.debug("[A] d");
  logger.tagInfo("A", "i");
  logger.tagWarn("A", "w", "stack");
  logger.tagError("A", "e");
  auto texts = [](const std::vector<LogEntry>& entries) {
    QStringList out;
    for (const auto& e : entries) out.append(e.text.mid(24));
    return out;
  };
  EXPECT_THAT(texts(ring->recent(100000)), ElementsAre("[DEBUG] [A] d", "[INFO] [A] i", "[WARNING] [A] w", "[ERROR] [A] e"));
  EXPECT_THAT(texts(ring->recent(2)), ElementsAre("[WARNING] [A] w", "[ERROR] [A] e"));
  EXPECT_THAT(texts(ring->recent(10, AppLogLevel::warning)), ElementsAre("[WARNING] [A] w", "[ERROR] [A] e"));
  EXPECT_TRUE(ring->recent(0).empty());
  EXPECT_TRUE(MemoryLogOutput(5, true).recent(10).empty());
}

TEST(MemoryLogOutputTest, ChangesFromWorkerThreadsArriveOnceOnTheUiThread) {
  auto ring = std::make_shared<MemoryLogOutput>(100, true);
  AppLogger logger({ring});
  int notifications = 0;
  QThread* notifiedOn = nullptr;
  QObject::connect(&ring->changes(), &LogChangeNotifier::changed, [&] {
    ++notifications;
    notifiedOn = QThread::currentThread();
  });
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) logger.tagInfo("HTTP", "from worker");
  });
  worker.join();
  logger.tagInfo("APP", "from ui");
  EXPECT_EQ(notifications, 0);  // coalesced to the end of the turn
  QCoreApplication::processEvents();
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(notifiedOn, QCoreApplication::instance()->thread());
  ring->clear();  // at once
  EXPECT_EQ(notifications, 2);
  EXPECT_TRUE(ring->lines().isEmpty());
}

// What a log view holds: rows numbered as in the ring, kept up to date from the
// notified ranges alone.
struct RingMirror {
  MemoryLogOutput& ring;
  std::deque<std::pair<quint64, QString>> rows;
  std::vector<std::string> events;
  int copied = 0;

  explicit RingMirror(MemoryLogOutput& r) : ring(r) {
    QObject::connect(&ring.changes(), &LogChangeNotifier::dropped, [this](quint64 first, quint64 last) {
      events.push_back("dropped " + std::to_string(first) + "-" + std::to_string(last));
      for (quint64 n = first; n <= last; ++n) {
        ASSERT_FALSE(rows.empty());
        ASSERT_EQ(rows.front().first, n);
        rows.pop_front();
      }
    });
    QObject::connect(&ring.changes(), &LogChangeNotifier::appended, [this](quint64 first, quint64 last) {
      events.push_back("appended " + std::to_string(first) + "-" + std::to_string(last));
      const LogSlice slice = ring.entriesFrom(first);
      ASSERT_EQ(slice.first, first);
      for (quint64 n = first; n <= last; ++n) rows.emplace_back(n, slice.entries[n - first].text);
      copied += int(last - first + 1);
    });
  }
  QStringList texts() const {
    QStringList out;
    for (const auto& [n, text] : rows) out.append(text);
    return out;
  }
};

TEST(MemoryLogOutputTest, NotifiedRangesLetAViewCopyOnlyTheNewLines) {
  auto ring = std::make_shared<MemoryLogOutput>(5, true);
  AppLogger logger({ring});
  RingMirror view(*ring);
  auto log = [&](int from, int count) {
    for (int i = from; i < from + count; ++i) logger.tagInfo("APP", QString::number(i));
    QCoreApplication::processEvents();
  };

  log(0, 3);
  log(3, 4);    // two oldest dropped
  log(7, 12);   // more than the ring holds in one turn: most never reach the view
  EXPECT_THAT(view.events, ElementsAre("appended 0-2", "dropped 0-1", "appended 3-6", "dropped 2-6", "appended 14-18"));
  EXPECT_EQ(view.texts(), ring->lines());
  EXPECT_EQ(view.copied, 3 + 4 + 5);
  EXPECT_EQ(ring->firstSequence(), 14u);
  EXPECT_EQ(ring->endSequence(), 19u);

  ring->clear();  // at once, and numbering goes on
  EXPECT_EQ(view.events.back(), "dropped 14-18");
  EXPECT_TRUE(view.rows.empty());
  logger.tagWarn("APP", "after clear", "#0 frame");  // a continuation line is an entry of its own
  QCoreApplication::processEvents();
  EXPECT_EQ(view.events.back(), "appended 19-20");
  EXPECT_EQ(view.texts(), ring->lines());
}

TEST(MemoryLogOutputTest, AViewThatMissedNotificationsCatchesUpFromItsLastNumber) {
  MemoryLogOutput ring(4, false);
  AppLogger logger({std::shared_ptr<LogOutput>(&ring, [](LogOutput*) {})});
  for (int i = 0; i < 3; ++i) logger.tagInfo("APP", QString::number(i));
  const LogSlice seen = ring.entriesFrom(0);
  ASSERT_EQ(seen.first, 0u);
  ASSERT_EQ(seen.entries.size(), 3u);

  logger.tagInfo("APP", "3");
  const LogSlice next = ring.entriesFrom(3);  // only the line it lacks
  EXPECT_EQ(next.first, 3u);
  ASSERT_EQ(next.entries.size(), 1u);
  EXPECT_TRUE(next.entries[0].text.endsWith("[APP] 3"));

  for (int i = 4; i < 10; ++i) logger.tagInfo("APP", QString::number(i));
  const LogSlice late = ring.entriesFrom(4);  // 4 and 5 are gone: the slice shows the gap
  EXPECT_EQ(late.first, 6u);
  ASSERT_EQ(late.entries.size(), 4u);
  EXPECT_TRUE(late.entries.front().text.endsWith("[APP] 6"));
  EXPECT_TRUE(ring.entriesFrom(10).entries.empty());
  EXPECT_EQ(ring.entriesFrom(99).first, 10u);
}

TEST(CreateAppLoggerTest, FailsWhenTheLogsDirectoryCannotBeMade) {
  qirvo::test::TempDir dir{"support"};
  qirvo::test::writeFile(dir / "file", "x");
  qputenv("QIRVO_APP_SUPPORT_DIR", (dir / "file").string().c_str());
  EXPECT_THROW(createAppLogger(), std::runtime_error);
  qputenv("QIRVO_APP_SUPPORT_DIR", dir.str().c_str());
  EXPECT_EQ(logsDirectory(), QString::fromStdString((dir / "logs").string()));
  qunsetenv("QIRVO_APP_SUPPORT_DIR");
}

}  // namespace

namespace {

TEST(AppLoggerTest, PeriodicFlushReachesTheFileWhileTheUiThreadIsBusy) {
  LoggerFixture f;
  f.logger->tagInfo("APP", "buffered");
  const auto path = f.files->currentFilePath().toStdString();
  EXPECT_EQ(qirvo::test::readFile(path), "");  // still in the writer's buffer
  f.logger->startPeriodicFlush(std::chrono::milliseconds(5));
  // No event loop runs here: the flush has its own thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (qirvo::test::readFile(path).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(qirvo::test::readFile(path), "2026-12-19 17:59:27.041 [INFO] [APP] buffered\n");
  f.logger->stopPeriodicFlush();
}

TEST(AppLoggerTest, ASlowFlushHoldsUpNoLogCall) {
  // A flush stuck on the disk: logging goes on meanwhile, on every output.
  struct StuckFlush : LogOutput {
    std::promise<void> entered;
    std::shared_future<void> release;
    std::atomic<int> flushes{0};
    void write(const LogRecord&) override {}
    void flush() override {
      if (flushes++ == 0) {
        entered.set_value();
        release.wait();
      }
    }
  };
  std::promise<void> releasePromise;
  auto stuck = std::make_shared<StuckFlush>();
  stuck->release = releasePromise.get_future().share();
  auto ring = std::make_shared<MemoryLogOutput>(10, true);
  AppLogger logger({stuck, ring});
  logger.startPeriodicFlush(std::chrono::milliseconds(1));
  stuck->entered.get_future().wait();

  auto logged = std::async(std::launch::async, [&] { logger.tagInfo("APP", "while flushing"); });
  const bool done = logged.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  releasePromise.set_value();
  logged.wait();
  EXPECT_TRUE(done) << "a log call waited for the flush";
  EXPECT_EQ(ring->lines().size(), 1);
  logger.stopPeriodicFlush();
}

}  // namespace
