#pragma once
// Reads what the DNS manager needs to know from the macOS tools: the service
// carrying the default route, a service's DNS servers, the resolvers in use,
// the DHCP-supplied DNS and the service names. It only reads, keeps no state
// and runs each tool by absolute path without a shell.
//
// A tool that exits non-zero (or overruns its limit and is killed) is logged
// once with the tag "DNS" and gives none. A tool that cannot be started at all
// throws ToolStartError to the caller.
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

#include "app/network/probe/network_tool_limits.h"

namespace qirvo::platform {
class CommandRunner;
}

namespace qirvo::network {

struct NetworkServiceRef {
  QString device;  // BSD interface name, "en0"
  QString name;    // service name without its order number, "Wi-Fi"
  bool operator==(const NetworkServiceRef&) const = default;
};

struct ServiceOrderLookup {
  bool ok = false;  // false: the command failed
  std::optional<NetworkServiceRef> entry;
  bool operator==(const ServiceOrderLookup&) const = default;
};

class ToolStartError : public std::runtime_error {
 public:
  ToolStartError(const QString& program, const QString& reason);
};

// The pure parsers of the tools' outputs.
std::optional<QString> parseRouteInterface(const QString& text);
std::optional<NetworkServiceRef> parseServiceOrderEntry(const QString& text, const QString& device);
QString stripDisabledMark(const QString& name);
QStringList parseResolverNameservers(const QString& text);
QStringList parseDhcpDnsLine(const QString& text);
QStringList nonEmptyTrimmedLines(const QString& text);
// -listallnetworkservices: heading dropped, one leading "*" stripped per name.
QStringList parseAllNetworkServices(const QString& text);
// -getdnsservers: the empty list for automatic DNS.
QStringList parseServiceDns(const QString& text);

// Every entry an IPv4 or IPv6 literal, untrimmed; the empty list is valid.
bool isValidDnsList(const QStringList& list);
bool sameStringList(const QStringList& a, const QStringList& b);

class MacNetworkProbe {
 public:
  explicit MacNetworkProbe(std::shared_ptr<platform::CommandRunner> runner, NetworkToolLimits limits = {});

  QCoro::Task<std::optional<NetworkServiceRef>> primaryService() const;
  QCoro::Task<ServiceOrderLookup> serviceOrderEntry(QString device) const;
  QCoro::Task<std::optional<QStringList>> allNetworkServices() const;
  QCoro::Task<std::optional<QStringList>> networkServiceDns(QString serviceName) const;
  QCoro::Task<std::optional<QStringList>> resolverDns() const;
  QCoro::Task<std::optional<QStringList>> dhcpDns(QString device) const;

 private:
  struct Output {
    bool ok = false;
    QString stdoutText;
    QString failure;  // the error text for the warning
  };
  QCoro::Task<Output> run(QString program, QStringList arguments) const;

  std::shared_ptr<platform::CommandRunner> runner_;
  NetworkToolLimits limits_;
};

}  // namespace qirvo::network
