#pragma once
// What a network-conflict check found: the signals (one per finding) and the
// notice that carries them to the user, with the log and hint texts made from
// them. A notice without signals means the check found nothing.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

#include "app/state/enums/network_enums.h"
#include "app/state/records/collections.h"
#include "app/state/records/open_json.h"
#include "app/state/records/record.h"

namespace qirvo::network {

using state::NetworkConflictCheckTrigger;
using state::NetworkConflictSignalType;

// Shown to the user: the rule ids are the stable part, the texts are localised.
struct NetworkConflictSignal {
  NetworkConflictSignalType type = NetworkConflictSignalType::defaultRoute;
  QString ruleId;
  QString message;
  QString detail;
  std::optional<QString> entity;  // the conflicting tool, or the proxy targets
  records::Map<QString, records::OpenJson> metadata;

  // "type=defaultRoute rule=default_route entity=Tailscale detail=... metadata={...}".
  QString logText() const;

  QIRVO_RECORD(NetworkConflictSignal, type, ruleId, message, detail, entity, metadata)
};

// Their log texts joined with "; ", or "-" for none.
QString conflictSignalsLogText(const records::List<NetworkConflictSignal>& signalList);

// The first 32 characters of the lower-case hexadecimal SHA-1 of the UTF-8 text.
QString conflictFingerprintOf(const QString& text);

// The outcome of one check. (`signals` is a Qt keyword, hence `signalList`.)
class NetworkConflictNotice {
 public:
  static inline const QString kEmptyFingerprint = QStringLiteral("none:environmentSnapshot");

  NetworkConflictCheckTrigger trigger = NetworkConflictCheckTrigger::environmentSnapshot;
  QString message;      // empty for the empty notice
  QString fingerprint;  // 32 hex characters, or kEmptyFingerprint
  QDateTime detectedAt;
  records::List<NetworkConflictSignal> signalList;

  bool hasSignals() const { return !signalList.empty(); }
  // The distinct details in order of first appearance, joined with " ": the
  // hint of the core error dialog.
  QString detailsText() const;
  // The distinct rule ids in order of first appearance.
  QStringList ruleIds() const;
  // "trigger=environmentSnapshot fingerprint=... rules=a,b" ("-" without rules).
  QString logText() const;

  // Nothing found, detected at `now`.
  static NetworkConflictNotice empty(const QDateTime& now);
  // The environment notice of the signals: sorted by type rank (stable), the
  // first one's message, the fingerprint over rule ids and entities. Logs the
  // "detected ..." line. No signals: the empty notice.
  static NetworkConflictNotice fromEnvironmentSignals(const records::List<NetworkConflictSignal>& signalList,
                                                      const QDateTime& now);

  QIRVO_RECORD(NetworkConflictNotice, trigger, message, fingerprint, detectedAt, signalList)
};

// The order of environment signals in a notice: routes first, then interfaces,
// then the system proxy (error evidence never reaches that sort).
int conflictSignalRank(NetworkConflictSignalType type);

}  // namespace qirvo::network
