#pragma once
// The records of the macOS DNS manager: what it changed on one network device
// (a lease, kept in a small JSON file so a crash cannot strand the change), why
// a restore failed, and the outcome of one DNS change made by the core.
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

#include "app/state/values/iso_date_time.h"
#include "app/state/records/value_traits.h"

namespace qirvo::network {

// The one address the manager puts on a captured service.
inline constexpr const char* kAppliedMacDns = "223.5.5.5";

struct MacDnsLease {
  QString serviceName;
  QString device;  // identifies the lease
  QStringList restoreDns;  // empty: automatic DNS
  std::optional<QStringList> lastUserDns;
  QStringList nativeResolverDns;
  QString appliedDns;
  bool pendingRestore = false;
  state::IsoDateTime updatedAt;  // local time
  bool skipped = false;
  // Made when the leases file could not be read while the service still had
  // the applied address: what it had before is unknown, so it is restored (to
  // automatic DNS) only once the user has chosen that. Written only when true.
  bool restoreUnknown = false;

  // lastUserDns when present, else restoreDns.
  const QStringList& restoreTarget() const { return lastUserDns ? *lastUserDns : restoreDns; }

  // Compact, members in field order, lastUserDns null when absent.
  std::string toJsonText() const;
  // None when a required member has the wrong type or updatedAt is no date and
  // time; non-text array items are dropped.
  static std::optional<MacDnsLease> fromJson(const records::Json& json);

  bool operator==(const MacDnsLease&) const = default;
};

// The file's text: a JSON array of the leases' objects, compact.
std::string macDnsLeasesToJsonText(const QList<MacDnsLease>& leases);
// Throws std::runtime_error when the text is not valid JSON. A top level that is
// not an array gives no leases; elements that do not convert are skipped.
QList<MacDnsLease> macDnsLeasesFromJsonText(const std::string& text);

struct MacDnsRestoreFailure {
  QString serviceName;
  QStringList currentDns;  // empty when reading failed
  QStringList targetDns;   // empty: automatic
  std::optional<QString> error;
  std::optional<int> exitCode;
  std::optional<QString> stderrText;

  bool hasDetails() const {
    return (error && !error->isEmpty()) || exitCode.has_value() || (stderrText && !stderrText->isEmpty());
  }
  bool operator==(const MacDnsRestoreFailure&) const = default;
};

struct ServiceDnsResult {
  bool success = false;
  std::optional<QString> error;
  std::optional<int> exitCode;
  std::optional<QString> stderrText;
  bool operator==(const ServiceDnsResult&) const = default;
};

struct PendingRestoreCheck {
  std::optional<QStringList> currentDns;
  bool pending = false;
  bool operator==(const PendingRestoreCheck&) const = default;
};

// A DNS list as the log lines write it: "[a, b]".
QString formatDnsList(const QStringList& list);

// The start-up's message for a restore that is still pending.
QString formatDnsRecoveryFailure(const std::optional<MacDnsRestoreFailure>& failure);

}  // namespace qirvo::network
