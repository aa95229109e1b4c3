#include "app/shell/logging/memory_log_output.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>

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
    ++end_;
    if (includeStackLines_ && !record.stackTrace.isEmpty()) {
      for (const QString& piece : record.stackTrace.split(QLatin1Char('\n'))) {
        entries_.push_back(LogEntry{piece, std::nullopt});
        ++end_;
      }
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
        announce();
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
    announce();
  else
    QMetaObject::invokeMethod(notifier_, [this] { announce(); }, Qt::QueuedConnection);
}

// Runs on the notifier's thread only, so the announced range has one writer.
void MemoryLogOutput::announce() {
  std::optional<std::pair<quint64, quint64>> dropped, appended;
  {
    std::lock_guard lock(mutex_);
    const quint64 first = end_ - entries_.size();
    if (first > announcedFirst_ && announcedFirst_ < announcedEnd_)
      dropped.emplace(announcedFirst_, std::min(first, announcedEnd_) - 1);
    const quint64 newFirst = std::max(announcedEnd_, first);
    if (newFirst < end_) appended.emplace(newFirst, end_ - 1);
    announcedFirst_ = first;
    announcedEnd_ = end_;
  }
  if (dropped) emit notifier_->dropped(dropped->first, dropped->second);
  if (appended) emit notifier_->appended(appended->first, appended->second);
  emit notifier_->changed();
}

quint64 MemoryLogOutput::firstSequence() const {
  std::lock_guard lock(mutex_);
  return end_ - entries_.size();
}

quint64 MemoryLogOutput::endSequence() const {
  std::lock_guard lock(mutex_);
  return end_;
}

LogSlice MemoryLogOutput::entriesFrom(quint64 sequence) const {
  std::lock_guard lock(mutex_);
  const quint64 first = end_ - entries_.size();
  LogSlice slice;
  slice.first = std::clamp(sequence, first, end_);
  slice.entries.assign(entries_.begin() + qsizetype(slice.first - first), entries_.end());
  return slice;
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
