#include "app/shell/logging/rotating_file_log_output.h"

#include <QDir>
#include <QRegularExpression>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "app/shell/logging/app_logger.h"
#include "tests/app/shell/qstring_printer.h"
#include "tests/app/shell/fake_log_clock.h"
#include "tests/support/temp_dir.h"

using namespace qirvo::shell;
using qirvo::test::FakeLogClock;
using qirvo::test::sampleInstant;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> dirNames(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

LogRecord infoRecord(const QString& message, FakeLogClock& clock) {
  return LogRecord::make(AppLogLevel::info, message, {}, clock.now());
}

TEST(RotatingFileLogOutputTest, RotatesAtExactlyTheSizeLimitIntoAFileNamedByTheClock) {
  qirvo::test::TempDir dir{"rot"};
  FakeLogClock clock{sampleInstant()};
  RotatingFileLogOutput out({QString::fromStdString(dir.str()), 1'048'576, 10, clock.fn()});
  out.init();
  EXPECT_EQ(dirNames(dir.path()), std::vector<std::string>{"2026-12-19T17-59-27-041+08-00.log"});

  // "2026-12-19 17:59:27.041 [INFO] " is 31 bytes; with the message and the line feed
  // each line counts 1024 bytes, so the 1024th line reaches the limit exactly.
  const QString message = QString(992, QLatin1Char('x'));
  for (int i = 0; i < 1023; ++i) out.write(infoRecord(message, clock));
  EXPECT_EQ(out.countedBytes(), 1023 * 1024);
  clock.advance(std::chrono::milliseconds(459));
  out.write(infoRecord(message, clock));
  EXPECT_EQ(out.countedBytes(), 0);
  EXPECT_EQ(dirNames(dir.path()),
            (std::vector<std::string>{"2026-12-19T17-59-27-041+08-00.log", "2026-12-19T17-59-27-500+08-00.log"}));
  EXPECT_EQ(fs::file_size(dir / "2026-12-19T17-59-27-041+08-00.log"), 1'048'576u);

  out.write(infoRecord("after", clock));
  out.flush();
  EXPECT_EQ(qirvo::test::readFile(dir / "2026-12-19T17-59-27-500+08-00.log"),
            "2026-12-19 17:59:27.500 [INFO] after\n");
  // Multi-byte text is counted in UTF-8 bytes, not characters.
  out.write(infoRecord(QStringLiteral("初始化"), clock));
  EXPECT_EQ(out.countedBytes(), 37 + 31 + 9 + 1);
}

TEST(RotatingFileLogOutputTest, SameMillisecondFilesGetTheirOwnNames) {
  qirvo::test::TempDir dir{"rot"};
  FakeLogClock clock{sampleInstant()};  // never moves
  RotatingFileLogOutput first({QString::fromStdString(dir.str()), 100, 10, clock.fn()});
  first.init();
  first.write(infoRecord(QString(80, QLatin1Char('a')), clock));  // rotates at once
  RotatingFileLogOutput second({QString::fromStdString(dir.str()), 100, 10, clock.fn()});
  second.init();  // another start in the same millisecond
  first.waitForCleanup();
  const auto names = dirNames(dir.path());
  EXPECT_EQ(names, (std::vector<std::string>{"2026-12-19T17-59-27-041+08-00.log", "2026-12-19T17-59-27-042+08-00.log",
                                             "2026-12-19T17-59-27-043+08-00.log"}));
  for (const auto& n : names) EXPECT_TRUE(RotatingFileLogOutput::isLogFileName(QString::fromStdString(n))) << n;
  EXPECT_EQ(fs::file_size(dir / names[1]), 0u);
  EXPECT_EQ(fs::file_size(dir / names[2]), 0u);
  EXPECT_EQ(second.currentFilePath().toStdString(), (dir / names[2]).string());
}

TEST(RotatingFileLogOutputTest, CleanUpKeepsTheNewestTenAndTouchesNothingElse) {
  qirvo::test::TempDir dir{"clean"};
  std::vector<std::string> logs;
  for (int i = 0; i < 12; ++i) logs.push_back("2026-01-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) +
                                              "T08-00-00-000+08-00.log");
  logs[0] = "2026-01-01T08-00-00+08-00.log";  // the pattern's optional milliseconds
  for (const auto& n : logs) qirvo::test::writeFile(dir / n, "x");
  qirvo::test::writeFile(dir / "notes.txt", "keep");
  qirvo::test::writeFile(dir / "2020-01-01T00-00-00-000+00-00.log", "other zone");
  fs::create_directory(dir / "2019-01-01T00-00-00-000+08-00.log");  // not a regular file
  RotatingFileLogOutput::cleanUpLogFiles(QString::fromStdString(dir.str()), 10);
  std::set<std::string> left;
  for (const auto& n : dirNames(dir.path())) left.insert(n);
  EXPECT_FALSE(left.count(logs[0]));
  EXPECT_FALSE(left.count(logs[1]));
  for (int i = 2; i < 12; ++i) EXPECT_TRUE(left.count(logs[i])) << logs[i];
  EXPECT_TRUE(left.count("notes.txt"));
  EXPECT_TRUE(left.count("2020-01-01T00-00-00-000+00-00.log"));
  EXPECT_TRUE(left.count("2019-01-01T00-00-00-000+08-00.log"));
  EXPECT_EQ(left.size(), 13u);
  RotatingFileLogOutput::cleanUpLogFiles(QString::fromStdString((dir / "missing").string()), 10);  // silent
}

TEST(RotatingFileLogOutputTest, RotationKeepsTheFileCount) {
  qirvo::test::TempDir dir{"rot"};
  FakeLogClock clock{sampleInstant(), std::chrono::milliseconds(7)};
  RotatingFileLogOutput out({QString::fromStdString(dir.str()), 200, 10, clock.fn()});
  out.init();
  for (int i = 0; i < 40; ++i) {
    out.write(infoRecord(QString(170, QLatin1Char('z')), clock));  // one rotation per line
    out.waitForCleanup();
  }
  const auto names = dirNames(dir.path());
  EXPECT_EQ(names.size(), 10u);
  EXPECT_EQ(dir / names.back(), fs::path(out.currentFilePath().toStdString()));
}

TEST(RotatingFileLogOutputTest, EightThreadsAcrossRotationsLoseAndGarbleNoLine) {
  qirvo::test::TempDir dir{"mt"};
  FakeLogClock clock{sampleInstant(), std::chrono::milliseconds(1)};
  auto files = std::make_shared<RotatingFileLogOutput>(
      RotatingFileSettings{QString::fromStdString(dir.str()), 16 * 1024, 1000, clock.fn()});
  AppLogger logger({files}, clock.fn());
  logger.init();
  constexpr int kThreads = 8, kLines = 1500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        logger.tagInfo("MT", QStringLiteral("thread=%1 seq=%2 %3").arg(t).arg(i).arg(QString(i % 50, QLatin1Char('p'))));
    });
  }
  for (auto& th : threads) th.join();
  logger.flush();
  files->waitForCleanup();

  const auto names = dirNames(dir.path());
  EXPECT_GT(names.size(), 20u);
  const QRegularExpression line(
      QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[INFO\\] \\[MT\\] thread=(\\d) seq=(\\d+) ?(p*)$"));
  std::map<int, int> nextSeq;
  int total = 0;
  for (const auto& name : names) {  // names sort by creation
    std::istringstream in(qirvo::test::readFile(dir / name));
    for (std::string text; std::getline(in, text);) {
      const auto m = line.match(QString::fromStdString(text));
      ASSERT_TRUE(m.hasMatch()) << name << ": " << text;
      const int t = m.captured(1).toInt(), seq = m.captured(2).toInt();
      ASSERT_EQ(seq, nextSeq[t]) << "thread " << t;
      ASSERT_EQ(m.captured(3).size(), seq % 50);
      nextSeq[t] = seq + 1;
      ++total;
    }
  }
  EXPECT_EQ(total, kThreads * kLines);
}

}  // namespace
