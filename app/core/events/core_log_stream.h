#pragma once
// The core log stream as the core supervisor runs it: the level threshold, the
// folding of repeated polling lines (one line per 2 s window and key, then one
// summary line), and the path of core error lines into the runtime log, the
// network-conflict reporter and the core error alert.
#include <QString>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "app/core/events/core_log.h"
#include "app/state/async/timer_factory.h"

namespace qirvo::shell {
class CrashManager;
}
namespace qirvo::network {
class NetworkConflictNotice;
}

namespace qirvo::core {

// Gives the network-conflict notice that a core error line points to, if any.
class CoreLogConflictReporter {
 public:
  virtual ~CoreLogConflictReporter() = default;
  virtual std::shared_ptr<const network::NetworkConflictNotice> reportCoreLogLine(const QString& line) = 0;
};

// A core error alert waiting to be shown after the next frame.
struct AlertRequest {
  QString message;
  std::optional<QString> detail;
  bool portConflict = false;  // the error is a port already in use
  std::shared_ptr<const network::NetworkConflictNotice> conflictNotice;
  bool recheckBeforeShow = false;
};

class CoreAlertQueue {
 public:
  virtual ~CoreAlertQueue() = default;
  virtual void queueAlert(const AlertRequest& request) = 0;
};

struct CoreLogRepeat {
  std::chrono::system_clock::time_point firstSeen;
  std::chrono::system_clock::time_point lastSeen;
  QString firstContent;
  QString lastContent;
  int count = 0;
};

bool isPortInUseText(const QString& text);
bool isTransientNetworkNoise(const QString& text);

class CoreLogStream {
 public:
  static constexpr std::chrono::milliseconds kFoldWindow{2000};

  CoreLogStream(shell::CrashManager& crashManager, async::TimerFactory& timers,
                CoreLogConflictReporter* conflictReporter, CoreAlertQueue* alerts);
  ~CoreLogStream();

  void setThreshold(LogLevel level) { threshold_ = level; }
  LogLevel threshold() const { return threshold_; }

  // The log step, then the error step for an error line.
  void handle(const CoreLogEntry& entry);
  void logCoreLine(const CoreLogEntry& entry);
  void foldLogLine(const QString& key, const CoreLogEntry& entry);
  void flushRepeatedLogs();
  void onCoreErrorLog(const CoreLogEntry& entry);
  // Flushes what is folded and stops the timer.
  void dispose();

 private:
  void flushOne(const QString& key, const CoreLogRepeat& repeat);

  shell::CrashManager& crashManager_;
  async::TimerFactory& timers_;
  CoreLogConflictReporter* conflictReporter_;
  CoreAlertQueue* alerts_;
  LogLevel threshold_ = LogLevel::error;
  std::map<QString, CoreLogRepeat> folds_;
  std::unique_ptr<async::Timer> flushTimer_;
  bool disposed_ = false;
};

}  // namespace qirvo::core
