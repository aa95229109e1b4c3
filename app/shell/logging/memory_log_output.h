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

// Every entry gets the next number of its ring when it is appended, starting at 0;
// numbers are never reused (not even after clear()), so a view can tell which
// entries it already holds and copy only the new ones.
//
// Notifications come in this order, once per event-loop turn: dropped() with the
// announced entries that are gone, appended() with the entries added since and
// still kept, then changed(). A listener that applies them in turn to an empty
// list mirrors the ring; entries appended and dropped within one turn are in
// neither range. Writers on other threads may drop entries between a notification
// and the view's copy: a view copies what entriesFrom() gives and removes rows by
// their numbers, so such a gap never shifts the rows it keeps.
class LogChangeNotifier : public QObject {
  Q_OBJECT
 signals:
  void dropped(quint64 first, quint64 last);
  void appended(quint64 first, quint64 last);
  void changed();
};

// Entries of a ring from some number on: entries[i] has number first + i.
struct LogSlice {
  quint64 first = 0;
  std::vector<LogEntry> entries;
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

  // The number of the oldest entry kept, and one past the newest; equal when empty.
  quint64 firstSequence() const;
  quint64 endSequence() const;
  // The entries numbered `sequence` and later. When some of them have been dropped
  // meanwhile the slice starts at the oldest kept entry, so a view that missed
  // notifications sees the gap.
  LogSlice entriesFrom(quint64 sequence) const;

 private:
  void scheduleChange();
  void announce();

  const int capacity_;
  const bool includeStackLines_;
  mutable std::mutex mutex_;
  std::deque<LogEntry> entries_;
  quint64 end_ = 0;  // the number the next entry gets
  // The range the last notification described as kept.
  quint64 announcedFirst_ = 0;
  quint64 announcedEnd_ = 0;
  LogChangeNotifier* notifier_;  // owned; deleted on its own thread
  std::atomic<bool> notificationPending_{false};
};

// The two process-wide rings, created on first use and shared by the fallback and
// the full logger.
MemoryLogOutput& viewerLogBuffer();  // 2000 entries, stack lines included
MemoryLogOutput& recentLogBuffer();  // 1000 entries, no stack lines

}  // namespace qirvo::shell
