#pragma once
// The macOS system proxy: points the web, secure-web and SOCKS proxies of
// every enabled network service at 127.0.0.1 and the core's mixed port, or
// clears them, through /usr/sbin/networksetup (no shell, one argument each).
//
// Whole writes run one at a time in arrival order: two overlapping writes
// could otherwise interleave per service, and an older "set" landing after a
// newer "clear" (or the exit's clear) would leave the proxy on with the VPN
// stopped. Each tool run has the time limit of NetworkToolLimits; an overrun
// is killed and fails the write like a tool that cannot start.
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "app/core/control/system_proxy_platform.h"
#include "app/network/probe/network_tool_limits.h"
#include "app/state/async/async_lock.h"

namespace qirvo::platform {
class CommandRunner;
}

namespace qirvo::network {

inline constexpr const char* kNetworksetupPath = "/usr/sbin/networksetup";

// The argument lists of one service's writes, in the order the tool gets them.
// The bypass list travels as one comma-joined argument and clearing passes one
// empty argument: the forms networksetup documents, kept in this one place so
// they can be checked on a Mac.
std::vector<QStringList> setProxyArguments(const QString& service, int port, const std::vector<std::string>& bypass);
std::vector<QStringList> clearProxyArguments(const QString& service);
// -listallnetworkservices: lines with "*" (the heading and disabled services)
// dropped, the rest trimmed, empty ones dropped.
QStringList parseProxyServiceList(const QString& text);

class MacosSystemProxy final : public SystemProxyPlatform {
 public:
  explicit MacosSystemProxy(std::shared_ptr<platform::CommandRunner> runner, NetworkToolLimits limits = {});

  // Throws when the tool cannot be started or overruns its limit.
  QCoro::Task<QStringList> listServices();
  QCoro::Task<bool> setAll(int port, std::vector<std::string> bypassDomains) override;
  QCoro::Task<bool> clearAll() override;
  QCoro::Task<QString> lastWriteDiagnostics() override;
  QCoro::Task<QString> collectDiagnostics() override;

 private:
  QCoro::Task<bool> writeAll(std::vector<QStringList> (*build)(const QString&, int, const std::vector<std::string>&),
                             int port, std::vector<std::string> bypass);
  QCoro::Task<bool> runTogether(std::vector<QStringList> commands);

  std::shared_ptr<platform::CommandRunner> runner_;
  NetworkToolLimits limits_;
  async::AsyncLock writes_;
};

}  // namespace qirvo::network
