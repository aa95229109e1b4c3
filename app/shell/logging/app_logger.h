#pragma once
// The process-wide tagged logger. Safe to call from any thread: an event takes its
// time when it is created and passes through the outputs one event at a time, so
// lines from different threads never interleave inside an output.
#include <QFuture>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/shell/logging/crash_report_client.h"
#include "app/shell/logging/log_output.h"

namespace qirvo::shell {

// An error attached to a log call; its text becomes a continuation line.
class LogError {
 public:
  LogError() = default;
  LogError(const std::exception& error);
  LogError(const std::exception_ptr& error);
  LogError(const QString& text) : text_(text) {}
  LogError(const char* text) : text_(QString::fromUtf8(text)) {}
  const QString& text() const { return text_; }

 private:
  QString text_;
};

class AppLogger {
 public:
  explicit AppLogger(std::vector<std::shared_ptr<LogOutput>> outputs, LogClock clock = systemLogClock());
  ~AppLogger();
  AppLogger(const AppLogger&) = delete;
  AppLogger& operator=(const AppLogger&) = delete;

  // Initialises every output in order; throws what the first failing one throws.
  void init();

  void tagInfo(const QString& tag, const QString& message);
  void tagWarn(const QString& tag, const QString& message, const QString& stackTrace = {});
  void tagError(const QString& tag, const QString& message, const QString& stackTrace = {});

  // For messages that already carry their tag (core lines, health checks).
  void debug(const LogMessage& message);
  void info(const LogMessage& message);
  void warning(const LogMessage& message, const QString& stackTrace = {});
  void warning(const LogMessage& message, const std::exception& error, const QString& stackTrace = {});
  void error(const LogMessage& message, const QString& stackTrace = {});
  void error(const LogMessage& message, const std::exception& error, const QString& stackTrace = {});

  void log(AppLogLevel level, const LogMessage& message, const QString& stackTrace = {});

  // The same lines through the process-wide logger, for callers that attach an
  // error object: the error's text and the stack trace follow as continuation lines.
  static void logInfo(const QString& tag, const QString& message, const LogError& error = {},
                      const QString& stackTrace = {});
  static void logWarning(const QString& tag, const QString& message, const LogError& error = {},
                         const QString& stackTrace = {});
  static void logError(const QString& tag, const QString& message, const LogError& error = {},
                       const QString& stackTrace = {});

  // Pushes every output's buffered text out; an output that fails is passed over.
  void flush();
  // Flushes every `interval` on a thread of its own, so a slow disk never holds
  // up the UI thread; stopped by the destructor.
  void startPeriodicFlush(std::chrono::milliseconds interval);
  void stopPeriodicFlush();

  const std::vector<std::shared_ptr<LogOutput>>& outputs() const { return outputs_; }

 private:
  std::vector<std::shared_ptr<LogOutput>> outputs_;
  LogClock clock_;
  std::mutex dispatchMutex_;
  std::mutex flushMutex_;
  std::condition_variable flushWake_;
  bool flushStopping_ = false;
  std::thread flushThread_;
};

// The logger every call site uses, read anew at each call: the full logger once
// initAppLogger has stored it, else defaultAppLogger.
AppLogger& appLogger();
// Console and the two rings; no files, no crash-report forwarding.
AppLogger& defaultAppLogger();

// "<application support>/logs", created with its parents; throws std::runtime_error.
QString logsDirectory();

struct AppLoggerOptions {
  std::shared_ptr<CrashReportClient> crashReportClient;  // inactive when absent
  LogClock clock = systemLogClock();
  std::chrono::milliseconds flushInterval{1000};
};

// Builds the full logger (crash report, console, files, viewer ring, recent ring)
// and initialises its outputs; throws when the logs directory is unusable.
std::unique_ptr<AppLogger> createAppLogger(const AppLoggerOptions& options = {});

// Once per process: the first call builds the full logger and stores it; later
// calls return the same (finished or failed) operation.
QFuture<void> initAppLogger(const AppLoggerOptions& options = {});

// Flushes the full logger's buffered file text; registered for the exit paths.
void flushAppLogger();

}  // namespace qirvo::shell
