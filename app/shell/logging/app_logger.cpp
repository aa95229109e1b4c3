#include "app/shell/logging/app_logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QPromise>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "app/shell/settings/shared_settings.h"
#include "app/shell/logging/console_log_output.h"
#include "app/shell/logging/crash_report_log_output.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/logging/rotating_file_log_output.h"

namespace qirvo::shell {

namespace {

// Set while this thread passes an event through the outputs: an output that logs
// (or an exit path reached from inside one) must not wait for itself.
thread_local bool tInDispatch = false;

std::atomic<AppLogger*> gFullLogger{nullptr};

QString joinContinuation(const QString& errorText, const QString& stackTrace) {
  const QString e = errorText.trimmed();
  const QString s = stackTrace.trimmed();
  if (e.isEmpty()) return s;
  if (s.isEmpty()) return e;
  return e + QLatin1Char('\n') + s;
}

QString tagged(const QString& tag, const QString& message) {
  // Sized once and written in place: every tagged line passes here.
  QString out(tag.size() + message.size() + 3, Qt::Uninitialized);
  QChar* p = out.data();
  *p++ = QLatin1Char('[');
  p = std::copy(tag.cbegin(), tag.cend(), p);
  *p++ = QLatin1Char(']');
  *p++ = QLatin1Char(' ');
  std::copy(message.cbegin(), message.cend(), p);
  return out;
}

void reportOutputFailure(const char* what) {
  std::fprintf(stderr, "Log output failed: %s\n", what);
  std::fflush(stderr);
}

// A non-owning handle on a process-wide ring.
std::shared_ptr<LogOutput> ring(MemoryLogOutput& output) {
  return std::shared_ptr<LogOutput>(&output, [](LogOutput*) {});
}

}  // namespace

LogError::LogError(const std::exception& error) : text_(describeErrorForLog(error)) {}
LogError::LogError(const std::exception_ptr& error) : text_(describeErrorForLog(error)) {}

AppLogger::AppLogger(std::vector<std::shared_ptr<LogOutput>> outputs, LogClock clock)
    : outputs_(std::move(outputs)), clock_(clock ? std::move(clock) : systemLogClock()) {}

AppLogger::~AppLogger() { stopPeriodicFlush(); }

void AppLogger::init() {
  for (const auto& output : outputs_) output->init();
}

void AppLogger::log(AppLogLevel level, const LogMessage& message, const QString& stackTrace) {
  const auto time = clock_();
  try {
    const LogRecord record = LogRecord::make(level, message, stackTrace, time);
    if (record.messageText.isEmpty()) return;
    if (tInDispatch) {
      // Logged from inside an output: print it rather than wait on ourselves.
      plainConsolePrint(record.lineUtf8);
      return;
    }
    std::lock_guard lock(dispatchMutex_);
    tInDispatch = true;
    // Each output on its own: a file output that fails (a full disk) must not
    // cost the rings and the console that line.
    for (const auto& output : outputs_) {
      try {
        output->write(record);
      } catch (const std::exception& e) {
        reportOutputFailure(e.what());
      } catch (...) {
        reportOutputFailure("unknown exception");
      }
    }
    tInDispatch = false;
  } catch (...) {
    // Logging never fails towards its caller.
  }
}

void AppLogger::tagInfo(const QString& tag, const QString& message) { log(AppLogLevel::info, tagged(tag, message)); }
void AppLogger::tagWarn(const QString& tag, const QString& message, const QString& stackTrace) {
  log(AppLogLevel::warning, tagged(tag, message), stackTrace);
}
void AppLogger::tagError(const QString& tag, const QString& message, const QString& stackTrace) {
  log(AppLogLevel::error, tagged(tag, message), stackTrace);
}

void AppLogger::debug(const LogMessage& message) { log(AppLogLevel::debug, message); }
void AppLogger::info(const LogMessage& message) { log(AppLogLevel::info, message); }
void AppLogger::warning(const LogMessage& message, const QString& stackTrace) {
  log(AppLogLevel::warning, message, stackTrace);
}
void AppLogger::warning(const LogMessage& message, const std::exception& error, const QString& stackTrace) {
  log(AppLogLevel::warning, message, joinContinuation(describeErrorForLog(error), stackTrace));
}
void AppLogger::error(const LogMessage& message, const QString& stackTrace) {
  log(AppLogLevel::error, message, stackTrace);
}
void AppLogger::error(const LogMessage& message, const std::exception& error, const QString& stackTrace) {
  log(AppLogLevel::error, message, joinContinuation(describeErrorForLog(error), stackTrace));
}

void AppLogger::logInfo(const QString& tag, const QString& message, const LogError& error,
                        const QString& stackTrace) {
  appLogger().log(AppLogLevel::info, tagged(tag, message), joinContinuation(error.text(), stackTrace));
}
void AppLogger::logWarning(const QString& tag, const QString& message, const LogError& error,
                           const QString& stackTrace) {
  appLogger().log(AppLogLevel::warning, tagged(tag, message), joinContinuation(error.text(), stackTrace));
}
void AppLogger::logError(const QString& tag, const QString& message, const LogError& error,
                         const QString& stackTrace) {
  appLogger().log(AppLogLevel::error, tagged(tag, message), joinContinuation(error.text(), stackTrace));
}

void AppLogger::flush() {
  // An exit path reached from inside an output would wait on that output's own lock.
  if (tInDispatch) return;
  // Outputs guard their own state, so a slow disk holds up neither the caller's
  // lines nor the other outputs.
  for (const auto& output : outputs_) {
    try {
      output->flush();
    } catch (...) {
    }
  }
}

void AppLogger::startPeriodicFlush(std::chrono::milliseconds interval) {
  if (interval.count() <= 0) return;
  stopPeriodicFlush();
  {
    std::lock_guard lock(flushMutex_);
    flushStopping_ = false;
  }
  flushThread_ = std::thread([this, interval] {
    std::unique_lock lock(flushMutex_);
    while (!flushWake_.wait_for(lock, interval, [this] { return flushStopping_; })) {
      lock.unlock();
      flush();
      lock.lock();
    }
  });
}

void AppLogger::stopPeriodicFlush() {
  if (!flushThread_.joinable()) return;
  {
    std::lock_guard lock(flushMutex_);
    flushStopping_ = true;
  }
  flushWake_.notify_all();
  flushThread_.join();
}

AppLogger& defaultAppLogger() {
  // Never destroyed: worker threads may log while the process exits.
  static auto* logger = new AppLogger({std::make_shared<ConsoleLogOutput>(plainConsolePrint), ring(viewerLogBuffer()),
                                       ring(recentLogBuffer())});
  return *logger;
}

AppLogger& appLogger() {
  if (AppLogger* full = gFullLogger.load(std::memory_order_acquire)) return *full;
  return defaultAppLogger();
}

QString logsDirectory() {
  const QString support = platform::applicationSupportDirectory();
  if (support.isEmpty()) throw std::runtime_error("Unable to get application support directory");
  const QString dir = QDir(support).filePath(QStringLiteral("logs"));
  if (!QDir().mkpath(dir)) throw std::runtime_error("Unable to create logs directory " + dir.toStdString());
  return dir;
}

std::unique_ptr<AppLogger> createAppLogger(const AppLoggerOptions& options) {
  RotatingFileSettings files;
  files.directory = logsDirectory();
  files.clock = options.clock;
  auto logger = std::make_unique<AppLogger>(
      std::vector<std::shared_ptr<LogOutput>>{
          std::make_shared<CrashReportLogOutput>(options.crashReportClient, processCrashReportLogSampling()),
          std::make_shared<ConsoleLogOutput>(debugPrint),
          std::make_shared<RotatingFileLogOutput>(std::move(files)),
          ring(viewerLogBuffer()),
          ring(recentLogBuffer()),
      },
      options.clock);
  logger->init();
  return logger;
}

void flushAppLogger() {
  if (AppLogger* full = gFullLogger.load(std::memory_order_acquire)) full->flush();
}

QFuture<void> initAppLogger(const AppLoggerOptions& options) {
  static std::mutex mutex;
  static std::optional<QFuture<void>> operation;
  std::lock_guard lock(mutex);
  if (operation) return *operation;

  QPromise<void> promise;
  operation = promise.future();
  promise.start();
  try {
    std::unique_ptr<AppLogger> built = createAppLogger(options);
    AppLogger* expected = nullptr;
    if (gFullLogger.compare_exchange_strong(expected, built.get(), std::memory_order_acq_rel)) {
      AppLogger* full = built.release();  // lives for the rest of the process
      full->startPeriodicFlush(options.flushInterval);
      std::atexit(flushAppLogger);
      if (auto* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, [] { flushAppLogger(); });
    }
  } catch (...) {
    promise.setException(std::current_exception());
  }
  promise.finish();
  return *operation;
}

}  // namespace qirvo::shell
