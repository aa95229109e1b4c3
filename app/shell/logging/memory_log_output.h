#pragma once
// A bounded ring of log entries for the log viewer and crash reports. Writers may
// be on any thread; change notifications are delivered on the thread the notifier
// lives on (the UI thread) and coalesced to one per event-loop turn.
#include <QObject>
#include <QStringList>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "app/shell/logging/log_output.h"

namespace qirvo::shell {

struct LogEntry {
  QString text;
  std::optional<AppLogLevel> level;  // none for a continuation (stack trace) line
  bool operator==(const LogEntry&) const = default;
};

class LogChangeNotifier : public QObject {
  Q_OBJECT
 signals:
  void changed();
};

class MemoryLogOutput : public LogOutput {
 public:
  MemoryLogOutput(int capacity, bool includeStackLines);
  ~MemoryLogOutput() override;

  void write(const LogRecord& record) override;

  int capacity() const { return capacity_; }
  bool includesStackLines() const { return includeStackLines_; }
  QStringList lines() const;
  std::vector<LogEntry> entries() const;
  LogChangeNotifier& changes() { return *notifier_; }
  // Removes every entry and signals a change at once.
  void clear();
  // Up to maxCount of the newest non-continuation entries at or above minLevel,
  // oldest first.
  std::vector<LogEntry> recent(int maxCount, std::optional<AppLogLevel> minLevel = std::nullopt) const;

 private:
  void scheduleChange();

  const int capacity_;
  const bool includeStackLines_;
  mutable std::mutex mutex_;
  std::deque<LogEntry> entries_;
  LogChangeNotifier* notifier_;  // owned; deleted on its own thread
  std::atomic<bool> notificationPending_{false};
};

// The two process-wide rings, created on first use and shared by the fallback and
// the full logger.
MemoryLogOutput& viewerLogBuffer();  // 2000 entries, stack lines included
MemoryLogOutput& recentLogBuffer();  // 1000 entries, no stack lines

}  // namespace qirvo::shell
