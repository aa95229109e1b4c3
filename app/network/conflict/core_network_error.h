#pragma once
// Core log lines as conflict evidence: the classes of core network errors, and
// the matcher that turns a line into a notice (or points back to the current
// environment notice it confirms).
#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

#include "app/network/conflict/network_conflict_notice.h"
#include "app/state/enums/network_enums.h"

namespace qirvo::network {

using state::CoreNetworkErrorKind;
using state::NetworkConflictEvidenceSource;

struct NetworkConflictEvidence {
  NetworkConflictEvidenceSource source = NetworkConflictEvidenceSource::coreLog;
  QString text;
  QDateTime observedAt;
  QIRVO_RECORD(NetworkConflictEvidence, source, text, observedAt)
};

// What a matcher is given: the evidence and the store's current notice.
struct NetworkConflictEvidenceCheck {
  NetworkConflictEvidence evidence;
  std::optional<NetworkConflictNotice> latest;
  QIRVO_RECORD(NetworkConflictEvidenceCheck, evidence, latest)
};

struct CoreNetworkErrorRule {
  CoreNetworkErrorKind kind;
  const char* ruleId;
  const char* shortId;
  bool producesNotice;
  std::vector<NetworkConflictSignalType> relatedSignalTypes;
  const char* matchedReason;
  std::optional<const char*> entity;

  // "coreLog|<ruleId>|<shortId>": one fingerprint per rule, whatever the line.
  QString fingerprint() const;
};

// The rule of each kind.
const CoreNetworkErrorRule& coreNetworkErrorRule(CoreNetworkErrorKind kind);
// The first rule that the (lower-cased) line satisfies: the DNS port, the
// fake-IP probe, then the weak proxy and network-path keywords.
std::optional<CoreNetworkErrorKind> classifyCoreNetworkError(const QString& line);

// How long a notice stays evidence that a later weak line may point back to,
// and how long an error notice lives in the store.
inline constexpr std::chrono::seconds kConflictEvidenceLifetime{600};

class NetworkConflictEvidenceMatcher {
 public:
  virtual ~NetworkConflictEvidenceMatcher() = default;
  virtual std::optional<NetworkConflictNotice> match(const NetworkConflictEvidenceCheck& check) const = 0;
};

class CoreNetworkErrorMatcher final : public NetworkConflictEvidenceMatcher {
 public:
  // The latest notice when it is recent and has a signal of a related type;
  // else a new error notice for the two strong rules; else none.
  std::optional<NetworkConflictNotice> match(const NetworkConflictEvidenceCheck& check) const override;
};

}  // namespace qirvo::network
