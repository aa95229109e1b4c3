#pragma once
// The environment detectors and the pure pieces they are made of: the tool
// parsers, the table of conflicting tools and the address predicates.
#include <QString>

#include <optional>

#include "app/network/conflict/environment_snapshot.h"
#include "app/network/conflict/network_conflict_notice.h"

namespace qirvo::network {

// `netstat -rn`: one entry per line of three or more columns (first, second,
// last), headings and empty lines skipped.
records::List<RouteEntry> parseRoutingTable(const QString& text);
// `ps -axo comm=`: trimmed non-empty lines.
records::List<QString> parseProcessList(const QString& text);
// "key : value" lines; a later key replaces an earlier one.
records::Map<QString, QString> parseKeyValueLines(const QString& text);
// `scutil --proxy`: the HTTP, HTTPS and SOCKS entries that are on and have a host.
SystemProxySnapshot parseScutilProxy(const QString& text);

// The display name of the conflicting tool a process command or an interface
// name belongs to; none for this app and its core.
std::optional<QString> conflictingToolName(const QString& text);
bool isOwnCoreProcess(const QString& text);
std::optional<QString> firstProcessToolName(const records::List<QString>& processes);

bool isDefaultRouteDestination(const QString& text);
bool isVpnLikeInterface(const QString& text);
bool isZeroTierInterface(const QString& text);
bool isFakeIpAddress(const QString& text);
bool isCarrierGradeNatAddress(const QString& text);
bool isLocalhostHost(const QString& text);

// At most one signal each; pure apart from the message lookup.
class EnvironmentConflictDetector {
 public:
  virtual ~EnvironmentConflictDetector() = default;
  virtual records::List<NetworkConflictSignal> detect(const ConflictDetectionInput& input,
                                                      const NetworkEnvironmentSnapshot& snapshot) const = 0;
};

class DefaultRouteConflictDetector final : public EnvironmentConflictDetector {
 public:
  records::List<NetworkConflictSignal> detect(const ConflictDetectionInput& input,
                                              const NetworkEnvironmentSnapshot& snapshot) const override;
};

class SystemProxyConflictDetector final : public EnvironmentConflictDetector {
 public:
  records::List<NetworkConflictSignal> detect(const ConflictDetectionInput& input,
                                              const NetworkEnvironmentSnapshot& snapshot) const override;
};

class VirtualInterfaceConflictDetector final : public EnvironmentConflictDetector {
 public:
  records::List<NetworkConflictSignal> detect(const ConflictDetectionInput& input,
                                              const NetworkEnvironmentSnapshot& snapshot) const override;
};

}  // namespace qirvo::network
