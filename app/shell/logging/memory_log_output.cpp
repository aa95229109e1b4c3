#include "app/shell/logging/memory_log_output.h"

#include <QCoreApplication>
#include <QThread>

namespace qirvo::shell {

MemoryLogOutput::MemoryLogOutput(int capacity, bool includeStackLines)
    : capacity_(capacity), includeStackLines_(includeStackLines), notifier_(new LogChangeNotifier) {
  // Notifications belong on the UI thread even when the first log line that
  // created the ring came from a worker.
  if (auto* app = QCoreApplication::instance(); app && notifier_->thread() != app->thread())
    notifier_->moveToThread(app->thread());
}

MemoryLogOutput::~MemoryLogOutput() {
  if (notifier_->thread() == QThread::currentThread())
    delete notifier_;
  else
    notifier_->deleteLater();
}

void MemoryLogOutput::write(const LogRecord& record) {
  if (record.messageText.isEmpty()) return;
  {
    std::lock_guard lock(mutex_);
    entries_.push_back(LogEntry{record.lineText, record.level});
    if (includeStackLines_ && !record.stackTrace.isEmpty()) {
      for (const QString& piece : record.stackTrace.split(QLatin1Char('\n')))
        entries_.push_back(LogEntry{piece, std::nullopt});
    }
    while (entries_.size() > size_t(capacity_)) entries_.pop_front();
  }
  scheduleChange();
}

void MemoryLogOutput::scheduleChange() {
  if (notificationPending_.exchange(true)) return;
  QMetaObject::invokeMethod(
      notifier_,
      [this] {
        notificationPending_.store(false);
        emit notifier_->changed();
      },
      Qt::QueuedConnection);
}

QStringList MemoryLogOutput::lines() const {
  std::lock_guard lock(mutex_);
  QStringList out;
  out.reserve(qsizetype(entries_.size()));
  for (const LogEntry& e : entries_) out.append(e.text);
  return out;
}

std::vector<LogEntry> MemoryLogOutput::entries() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

void MemoryLogOutput::clear() {
  {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }
  if (notifier_->thread() == QThread::currentThread())
    emit notifier_->changed();
  else
    QMetaObject::invokeMethod(notifier_, [this] { emit notifier_->changed(); }, Qt::QueuedConnection);
}

std::vector<LogEntry> MemoryLogOutput::recent(int maxCount, std::optional<AppLogLevel> minLevel) const {
  std::vector<LogEntry> out;
  if (maxCount <= 0) return out;
  std::lock_guard lock(mutex_);
  for (auto it = entries_.rbegin(); it != entries_.rend() && int(out.size()) < maxCount; ++it) {
    if (!it->level) continue;
    if (minLevel && *it->level < *minLevel) continue;
    out.push_back(*it);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Never destroyed: threads may still log while the process exits.
MemoryLogOutput& viewerLogBuffer() {
  static auto* ring = new MemoryLogOutput(2000, true);
  return *ring;
}

MemoryLogOutput& recentLogBuffer() {
  static auto* ring = new MemoryLogOutput(1000, false);
  return *ring;
}

}  // namespace qirvo::shell
