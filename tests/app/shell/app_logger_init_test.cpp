#include <QCoreApplication>
#include <filesystem>
#include <gtest/gtest.h>

#include "tests/app/shell/qstring_printer.h"

#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/memory_log_output.h"
#include "tests/support/temp_dir.h"

using namespace qirvo::shell;
namespace fs = std::filesystem;

TEST(InitAppLoggerTest, EarlyLinesStayInTheViewerRingAndLaterLinesReachTheFile) {
  qirvo::test::TempDir support{"support"};
  qputenv("QIRVO_APP_SUPPORT_DIR", support.str().c_str());

  appLogger().tagInfo("BOOTSTRAP", "before the logger");
  QFuture<void> first = initAppLogger();
  QFuture<void> again = initAppLogger();
  first.waitForFinished();
  EXPECT_TRUE(first.isFinished());
  EXPECT_TRUE(again.isFinished());
  appLogger().tagInfo("BOOTSTRAP", "after the logger");

  const QStringList lines = viewerLogBuffer().lines();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].endsWith("[INFO] [BOOTSTRAP] before the logger"));
  EXPECT_TRUE(lines[1].endsWith("[INFO] [BOOTSTRAP] after the logger"));
  EXPECT_EQ(recentLogBuffer().lines().size(), 2);

  flushAppLogger();
  std::vector<fs::path> files(fs::directory_iterator(support / "logs"), fs::directory_iterator{});
  ASSERT_EQ(files.size(), 1u);
  const std::string text = qirvo::test::readFile(files[0]);
  EXPECT_EQ(text, lines[1].toStdString() + "\n");  // the fallback logger writes no file
  qunsetenv("QIRVO_APP_SUPPORT_DIR");
}
