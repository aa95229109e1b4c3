#include "app/core/events/core_log_stream.h"

#include "app/shell/crash/crash_manager.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/async/clock.h"

namespace qirvo::core {

namespace {

bool containsAny(const QString& text, std::initializer_list<const char*> needles) {
  const QString lower = text.toLower();
  for (const char* n : needles) {
    if (lower.contains(QString::fromUtf8(n).toLower())) return true;
  }
  return false;
}

}  // namespace

bool isPortInUseText(const QString& text) {
  return containsAny(text, {"bind: address already in use", "address already in use",
                            "only one usage of each socket address", "port is already allocated"});
}

bool isTransientNetworkNoise(const QString& text) {
  return containsAny(text, {"context canceled", "context deadline exceeded", "connection refused", "i/o timeout",
                            "no such host", "network is unreachable", "connection reset by peer",
                            "tls: handshake failure", "certificate", "connectex:", "dial tcp", "[HTTP]",
                            "connected party did not properly respond", "connected host has failed to respond",
                            "api.ipify.org", "ipinfo.io", "write icmp echo reply: write utun: file already closed",
                            "write icmp echo reply: write tun: file already closed",
                            "write icmp echo reply: file already closed"});
}

CoreLogStream::CoreLogStream(shell::CrashManager& crashManager, async::TimerFactory& timers,
                             CoreLogConflictReporter* conflictReporter, CoreAlertQueue* alerts)
    : crashManager_(crashManager), timers_(timers), conflictReporter_(conflictReporter), alerts_(alerts) {}

CoreLogStream::~CoreLogStream() = default;

void CoreLogStream::handle(const CoreLogEntry& entry) {
  if (disposed_) return;
  const bool keep = entry.isDiagnostic() ||
                    (threshold_ != LogLevel::silent && enums::enumIndex(entry.level) >= enums::enumIndex(threshold_));
  if (keep) {
    if (entry.foldKey) foldLogLine(*entry.foldKey, entry);
    else logCoreLine(entry);
  }
  // Errors reach the user whatever the threshold.
  if (entry.level == LogLevel::error) onCoreErrorLog(entry);
}

void CoreLogStream::logCoreLine(const CoreLogEntry& entry) {
  const QString text = entry.isDiagnostic() ? entry.payload : shell::SensitiveValue(entry.payload).toString();
  const shell::TimedLogMessage line{QStringLiteral("[CORE] ") + text, entry.time};
  auto& log = shell::appLogger();
  if (entry.level == LogLevel::warning) log.warning(line);
  else if (entry.level == LogLevel::error) log.error(line);
  else log.info(line);
}

void CoreLogStream::foldLogLine(const QString& key, const CoreLogEntry& entry) {
  const auto now = timers_.clock().wallNow();
  auto it = folds_.find(key);
  if (it != folds_.end() && now - it->second.firstSeen <= std::chrono::microseconds(1'999'999)) {
    it->second.count += 1;
    it->second.lastSeen = now;
    it->second.lastContent = entry.payload;
    return;
  }
  if (it != folds_.end()) flushOne(key, it->second);
  folds_[key] = CoreLogRepeat{now, now, entry.payload, entry.payload, 1};
  logCoreLine(entry);
  flushTimer_ = timers_.singleShot(kFoldWindow, [this] { flushRepeatedLogs(); });
}

void CoreLogStream::flushRepeatedLogs() {
  for (const auto& [key, repeat] : folds_) flushOne(key, repeat);
  folds_.clear();
}

void CoreLogStream::flushOne(const QString& key, const CoreLogRepeat& repeat) {
  if (repeat.count <= 1) return;
  const QString text = key + QStringLiteral(" ... count=") + QString::number(repeat.count) +
                       QStringLiteral(" first_seen=") + formatCoreLogTime(repeat.firstSeen) +
                       QStringLiteral(" last_seen=") + formatCoreLogTime(repeat.lastSeen) +
                       QStringLiteral(" first_log_content=\"") + repeat.firstContent +
                       QStringLiteral("\" last_log_content=\"") + repeat.lastContent + QLatin1Char('"');
  shell::appLogger().tagInfo(QStringLiteral("CORE"), shell::SensitiveValue(text).toString());
}

void CoreLogStream::onCoreErrorLog(const CoreLogEntry& entry) {
  // The runtime log travels with every crash record: the line is masked there.
  crashManager_.addRuntimeLog(QStringLiteral("[CORE ERROR] ") + shell::SensitiveValue(entry.payload).toString());
  std::shared_ptr<const network::NetworkConflictNotice> notice;
  if (conflictReporter_) notice = conflictReporter_->reportCoreLogLine(entry.payload);
  if (isTransientNetworkNoise(entry.payload)) return;
  if (alerts_) alerts_->queueAlert(AlertRequest{entry.payload, std::nullopt, isPortInUseText(entry.payload), notice, false});
}

void CoreLogStream::dispose() {
  if (disposed_) return;
  flushRepeatedLogs();
  flushTimer_.reset();
  disposed_ = true;
}

}  // namespace qirvo::core
