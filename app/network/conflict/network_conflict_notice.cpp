/*
 * Builds the notice of an environment check and the texts made from it. Signals are sorted by the
 * rank of their type, and that order decides both the notice's message and its fingerprint. The
 * fingerprint is what the user's "ignore" is matched against, so it is made from rule ids and
 * entities and leaves the localised texts out. The log texts reuse the same signal list once the
 * notice holds it.
 */
#include "app/network/conflict/conflict_support.h"
#include "app/network/conflict/network_conflict_notice.h"

#include <QCryptographicHash>

#include <algorithm>

#include "app/shell/logging/app_logger.h"
#include "app/shell/sensitive/sensitive_value.h"

namespace qirvo::network {

// Type and rule are there in every case; entity, detail and metadata are left out when empty.
// Values are not quoted, so a detail with spaces runs on until the next key.
QString NetworkConflictSignal::logText() const {
  QStringList items{QStringLiteral("type=") + enumText(type), QStringLiteral("rule=") + ruleId};
  if (entity && !entity->isEmpty()) items << QStringLiteral("entity=") + *entity;
  if (!detail.isEmpty()) items << QStringLiteral("detail=") + detail;
  if (!metadata.empty()) items << QStringLiteral("metadata=") + QString::fromStdString(records::toText(metadata));
  return items.join(QLatin1Char(' '));
}

QString conflictSignalsLogText(const records::List<NetworkConflictSignal>& signalList) {
  if (signalList.empty()) return QStringLiteral("-");
  QStringList texts;
  for (const NetworkConflictSignal& s : signalList) texts << s.logText();
  return texts.join(QStringLiteral("; "));
}

// SHA-1 gives 20 bytes, which is 40 hexadecimal characters; the first 32 are kept. Fingerprints
// are stored across restarts, so a change to this form would stop the stored ones from matching.
QString conflictFingerprintOf(const QString& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(32));
}

QString NetworkConflictNotice::detailsText() const {
  QStringList details;
  // Whole details are compared, so "a", "b", "a" gives "a b", while "a" and "a b" count as
  // different.
  for (const NetworkConflictSignal& s : signalList)
    if (!details.contains(s.detail)) details << s.detail;
  return details.join(QLatin1Char(' '));
}

QStringList NetworkConflictNotice::ruleIds() const {
  QStringList ids;
  for (const NetworkConflictSignal& s : signalList)
    if (!ids.contains(s.ruleId)) ids << s.ruleId;
  return ids;
}

QString NetworkConflictNotice::logText() const {
  const QStringList ids = ruleIds();
  return QStringLiteral("trigger=") + enumText(trigger) + QStringLiteral(" fingerprint=") + fingerprint +
         QStringLiteral(" rules=") + (ids.isEmpty() ? QStringLiteral("-") : ids.join(QLatin1Char(',')));
}

NetworkConflictNotice NetworkConflictNotice::empty(const QDateTime& now) {
  NetworkConflictNotice notice;
  notice.trigger = NetworkConflictCheckTrigger::environmentSnapshot;
  // Holds a colon and letters outside a to f, so it can never equal a hashed fingerprint.
  notice.fingerprint = kEmptyFingerprint;
  notice.detectedAt = now;
  return notice;
}

int conflictSignalRank(NetworkConflictSignalType type) {
  switch (type) {
    case NetworkConflictSignalType::defaultRoute:
      return 0;
    case NetworkConflictSignalType::virtualInterface:
      return 1;
    case NetworkConflictSignalType::systemProxy:
      return 2;
    case NetworkConflictSignalType::errorEvidence:
      return 3;
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets the
  // compiler warn when a new type is not ranked.
  return 3;
}

NetworkConflictNotice NetworkConflictNotice::fromEnvironmentSignals(
    const records::List<NetworkConflictSignal>& signalList, const QDateTime& now) {
  // front() below needs at least one signal.
  if (signalList.empty()) return empty(now);
  std::vector<NetworkConflictSignal> sorted = signalList.toVector();
  // Stable, because the fingerprint depends on the order: signals of equal rank keep the order in
  // which they were found.
  std::stable_sort(sorted.begin(), sorted.end(), [](const NetworkConflictSignal& a, const NetworkConflictSignal& b) {
    return conflictSignalRank(a.type) < conflictSignalRank(b.type);
  });
  QStringList items{QStringLiteral("environmentSnapshot")};
  // A virtualInterface signal of rule r2 without entity, followed by a defaultRoute signal of rule
  // r1 with entity E, gives "environmentSnapshot|r1:E|r2:". A missing entity and an empty one read
  // the same.
  for (const NetworkConflictSignal& s : sorted) items << s.ruleId + QLatin1Char(':') + s.entity.value_or(QString());

  NetworkConflictNotice notice;
  notice.trigger = NetworkConflictCheckTrigger::environmentSnapshot;
  notice.message = sorted.front().message;
  notice.fingerprint = conflictFingerprintOf(items.join(QLatin1Char('|')));
  notice.detectedAt = now;
  // Moves the sorted signals out, so the message and the fingerprint have to be taken before this.
  // The log line below needs the list in place, since logText reads the rule ids from it.
  notice.signalList = records::List<NetworkConflictSignal>(std::move(sorted));
  shell::AppLogger::logInfo(kConflictLogTag,
                            QStringLiteral("detected ") + notice.logText() + QStringLiteral(" signals=") +
                                shell::SensitiveValue(conflictSignalsLogText(notice.signalList)).toString());
  return notice;
}

}  // namespace qirvo::network
