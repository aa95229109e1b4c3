#pragma once
// The machine's proxy settings as the app switches them: set every network
// service to the core's mixed port, or clear them. On macOS the one
// implementation is MacosSystemProxy (networksetup); a platform without one
// leaves the process-wide slot empty, which the exit sequence skips.
#include <QCoroTask>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace qirvo::network {

class SystemProxyPlatform {
 public:
  virtual ~SystemProxyPlatform() = default;
  // True when every command could be run.
  virtual QCoro::Task<bool> setAll(int port, std::vector<std::string> bypassDomains) = 0;
  virtual QCoro::Task<bool> clearAll() = 0;
  virtual QCoro::Task<QString> lastWriteDiagnostics() = 0;
  virtual QCoro::Task<QString> collectDiagnostics() = 0;
};

class MacosSystemProxy;

// The process-wide instance; empty until the platform's implementation is
// installed there.
std::shared_ptr<SystemProxyPlatform>& systemProxyPlatformSlot();

// Puts "export all_proxy=http://127.0.0.1:" + port on the clipboard.
void copyShellProxyExport(int port);

}  // namespace qirvo::network
