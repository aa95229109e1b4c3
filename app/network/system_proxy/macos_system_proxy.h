#pragma once
// The macOS system proxy: points the web, secure-web and SOCKS proxies of
// every enabled network service at 127.0.0.1 and the core's mixed port, or
// clears them, through /usr/sbin/networksetup (no shell, one argument each).
//
// A set runs each service's commands one after another and fails at the first
// run that fails (a non-zero exit, no start, the time limit), except the tool's
// own answer for a service it does not know, which skips that service with a
// warning; once a service's commands have run, its three proxies are read back
// once and must point at the listener. The clear is the process's one shared
// clear (system_proxy_clear.h), run on a worker: it switches off only what
// points at the app's listener. Failures are logged with the tag SYS_PROXY.
//
// Whole writes run one at a time in arrival order: two overlapping writes
// could otherwise interleave per service, and an older "set" landing after a
// newer "clear" would leave the proxy on with the VPN stopped. Every write run
// passes the process's gate, which the host's termination clean-up closes
// before its own clear. Each tool run has the time limit of NetworkToolLimits;
// an overrun is killed and fails the write like a tool that cannot start.
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "app/core/control/system_proxy_platform.h"
#include "app/network/probe/network_tool_limits.h"
#include "app/network/system_proxy/system_proxy_clear.h"
#include "app/network/system_proxy/system_proxy_gate.h"
#include "app/state/async/async_lock.h"

namespace qirvo::platform {
class CommandRunner;
}

namespace qirvo::network {

// The argument lists of one service's writes, in the order the tool gets them.
// The bypass list travels as one comma-joined argument and clearing passes one
// empty argument: the forms networksetup documents, kept in this one place so
// they can be checked on a Mac.
std::vector<QStringList> setProxyArguments(const QString& service, int port, const std::vector<std::string>& bypass);
std::vector<QStringList> clearProxyArguments(const QString& service);
// parseServiceList for QString text.
QStringList parseProxyServiceList(const QString& text);

class MacosSystemProxy final : public SystemProxyPlatform {
 public:
  struct Options {
    SystemProxyGate* gate = nullptr;  // null: the process's gate
    // The clear's runner (called on a worker); empty: the spawn helper at the limit.
    BlockingToolRunner clearRunner{};
  };

  explicit MacosSystemProxy(std::shared_ptr<platform::CommandRunner> runner, NetworkToolLimits limits = {});
  MacosSystemProxy(std::shared_ptr<platform::CommandRunner> runner, NetworkToolLimits limits, Options options);

  // Throws when the listing does not run to a zero exit.
  QCoro::Task<QStringList> listServices();
  // Notes `port` as the app's listener in the gate first.
  QCoro::Task<bool> setAll(int port, std::vector<std::string> bypassDomains) override;
  // Clears what points at the ports noted in the gate.
  QCoro::Task<bool> clearAll() override;
  QCoro::Task<QString> lastWriteDiagnostics() override;
  QCoro::Task<QString> collectDiagnostics() override;

 private:
  struct ClearJob;

  QCoro::Task<bool> readBack(QString service, int port);
  ClearJob clearJob() const;

  std::shared_ptr<platform::CommandRunner> runner_;
  NetworkToolLimits limits_;
  Options options_;
  async::AsyncLock writes_;
};

}  // namespace qirvo::network
