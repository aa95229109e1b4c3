#pragma once
// Log files in the logs directory: a new file at each start and whenever the
// current one reaches the size limit; only the newest files are kept.
#include <QFuture>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "app/shell/logging/log_output.h"

namespace qirvo::shell {

struct RotatingFileSettings {
  QString directory;
  std::int64_t maxFileBytes = 1'048'576;
  int filesKept = 10;
  LogClock clock = systemLogClock();
};

class RotatingFileLogOutput : public LogOutput {
 public:
  explicit RotatingFileLogOutput(RotatingFileSettings settings);
  ~RotatingFileLogOutput() override;

  // Creates the directory and the first file; throws std::runtime_error.
  void init() override;
  void write(const LogRecord& record) override;
  void flush() override;

  QString currentFilePath() const;
  std::int64_t countedBytes() const;
  // Blocks until a running clean-up has ended (tests, shutdown).
  void waitForCleanup();

  // Deletes all but the newest `keep` log files in `directory`; other files are
  // never touched and failures are ignored.
  static void cleanUpLogFiles(const QString& directory, int keep);
  static bool isLogFileName(const QString& baseName);

 private:
  void openNewFileLocked();
  void rotateLocked();
  void writeLocked(const QByteArray& utf8);

  RotatingFileSettings settings_;
  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
  QString currentPath_;
  std::int64_t bytes_ = 0;
  QFuture<void> cleanup_;
};

}  // namespace qirvo::shell
