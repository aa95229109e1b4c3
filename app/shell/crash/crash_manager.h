#pragma once
// The process's error catcher and start-up diagnostics recorder: the runtime log
// (the last 5000 start-up and diagnostic lines), the crash records built from
// caught errors, crash_log.json with the latest record, and the broadcast of each
// new record to the UI.
//
// init() installs the error hooks: Qt's message handler (framework errors), the
// async error sink (errors of work nobody awaits) and the terminate handler
// (exceptions that escape the main thread). The hooks found before are
// remembered, not called, and come back at dispose() when still ours.
//
// Everything runs on the UI thread, except the Qt message handler and the
// terminate handler, which may fire anywhere and only record.
#include <QString>
#include <QStringList>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/shell/crash/crash_event_reporter.h"
#include "app/shell/crash/crash_record.h"
#include "app/shell/crash/release_info.h"
#include "app/state/async/clock.h"
#include "app/state/async/error_sink.h"

namespace qirvo::shell {

// The sources of the installed hooks.
inline constexpr const char* kFrameworkErrorSource = "QtMessageHandler";
inline constexpr const char* kDispatcherErrorSource = "AsyncErrorSink";
inline constexpr const char* kMainContextErrorSource = "std::terminate";

struct CrashManagerOptions {
  // Where crash_log.json lives; empty: "<application support>/logs" (no file
  // when that cannot be created).
  QString crashLogDirectory;
  // Empty: the application's own version.
  QString appVersion;
  // None: the process's, which reaches crash reporting once it has started.
  std::shared_ptr<CrashEventReporter> reporter;
  std::shared_ptr<const async::Clock> clock;     // none: the system clock
  // Whether init() installs the process-wide hooks (tests of records leave them).
  bool installHooks = true;
};

class CrashManager {
 public:
  static constexpr std::size_t kRuntimeLogCapacity = 5000;

  explicit CrashManager(CrashManagerOptions options = {});
  ~CrashManager();
  CrashManager(const CrashManager&) = delete;
  CrashManager& operator=(const CrashManager&) = delete;

  void init();
  void dispose();
  bool isInitialized() const { return initialized_; }
  QString appVersionLabelText() const;

  // Appends "[time] line". Login-link tokens are taken out first.
  void addRuntimeLog(const QString& line);
  // "[IMPORTANT] event | k=v, k=v". Values that may identify the user (error
  // texts, paths) must be passed as their SensitiveValue text.
  void logImportant(const QString& event, const std::vector<std::pair<QString, QString>>& data = {});
  QStringList runtimeLogSnapshot() const;

  // Logs, then stores a record (written, published, submitted) before returning.
  void recordError(const QString& error, const QString& source, const QString& stackTrace = {},
                   const std::optional<QString>& context = std::nullopt);
  void recordError(const std::exception_ptr& error, const QString& source, const QString& stackTrace = {},
                   const std::optional<QString>& context = std::nullopt);
  // The form the hooks use.
  void captureError(const QString& error, const QString& stackTrace, const QString& source);

  // The record feed. The returned id removes the listener again.
  int addRecordListener(std::function<void(const CrashRecord&)> listener);
  void removeRecordListener(int id);

  QString crashLogPath();
  std::optional<CrashRecord> readPendingCrash();
  void acknowledge(const QString& recordId);
  void logCrash(const QString& text);

  static bool isReportableFrameworkError(const QString& error, const QString& stackTrace);

 private:
  friend struct CrashManagerHooks;
  QString crashLogDirectory();
  QString nowText() const;
  void storeRecord(const QString& error, const QString& source, const std::optional<QString>& stackTrace,
                   const std::optional<QString>& context);
  void writeCrashLog(const CrashRecord& record);
  static void submitRealtime(std::shared_ptr<CrashEventReporter> reporter, const CrashRecord& record);
  void installHooks();
  void uninstallHooks();

  CrashManagerOptions options_;
  std::shared_ptr<const async::Clock> clock_;
  std::optional<QString> crashLogDir_;
  mutable std::recursive_mutex mutex_;  // hooks may fire on other threads
  std::deque<QString> runtimeLog_;
  std::map<int, std::function<void(const CrashRecord&)>> listeners_;
  int nextListenerId_ = 1;
  bool feedClosed_ = false;
  bool initialized_ = false;
  bool hooksInstalled_ = false;
  QString appVersionLabel_;
};

}  // namespace qirvo::shell
