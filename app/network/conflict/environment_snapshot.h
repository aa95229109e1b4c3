#pragma once
// A snapshot of the machine's network environment for the conflict check:
// routing table, interfaces, processes and the system proxy, each collected by
// its own step with a time limit. A failed step leaves its part empty.
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

#include "app/state/records/collections.h"
#include "app/state/records/record.h"

namespace qirvo::platform {
class CommandRunner;
}
namespace qirvo::async {
class TimerFactory;
}

namespace qirvo::network {

// The app's own settings at the time of the check.
struct ConflictDetectionInput {
  bool tunEnabled = false;
  bool systemProxyEnabled = false;
  int mixedPort = 0;
  QIRVO_RECORD(ConflictDetectionInput, tunEnabled, systemProxyEnabled, mixedPort)
};

struct RouteEntry {
  QString destination;
  std::optional<QString> gateway;
  QString interface;
  QIRVO_RECORD(RouteEntry, destination, gateway, interface)
};

struct InterfaceEntry {
  QString name;
  records::List<QString> addresses;
  QIRVO_RECORD(InterfaceEntry, name, addresses)
};

struct SystemProxyEntry {
  QString host;
  std::optional<int> port;
  QIRVO_RECORD(SystemProxyEntry, host, port)
};

struct SystemProxySnapshot {
  bool enabled = false;
  QString platform = QStringLiteral("macos");
  std::optional<QString> host;
  std::optional<int> port;
  records::List<SystemProxyEntry> entries;
  QIRVO_RECORD(SystemProxySnapshot, enabled, platform, host, port, entries)
};

struct NetworkEnvironmentSnapshot {
  records::List<RouteEntry> routes;
  records::List<InterfaceEntry> interfaces;
  records::List<QString> processes;
  std::optional<SystemProxySnapshot> systemProxy;
  QIRVO_RECORD(NetworkEnvironmentSnapshot, routes, interfaces, processes, systemProxy)
};

// The machine's interfaces without loopback interfaces and link-local
// addresses. Called on a worker thread; may block; throws on failure.
class InterfaceLister {
 public:
  virtual ~InterfaceLister() = default;
  virtual records::List<InterfaceEntry> listInterfaces() = 0;
};

// QNetworkInterface::allInterfaces.
class SystemInterfaceLister final : public InterfaceLister {
 public:
  records::List<InterfaceEntry> listInterfaces() override;
};

class EnvironmentSnapshotCollector {
 public:
  static constexpr std::chrono::milliseconds kStepLimit{850};

  struct Dependencies {
    std::shared_ptr<platform::CommandRunner> runner;
    std::shared_ptr<InterfaceLister> interfaces;
    // The interface step's time limit runs on these.
    std::shared_ptr<async::TimerFactory> timers;
    std::chrono::milliseconds stepLimit = kStepLimit;
  };

  explicit EnvironmentSnapshotCollector(Dependencies dependencies);

  // The four steps at once; never throws.
  QCoro::Task<NetworkEnvironmentSnapshot> collect(ConflictDetectionInput input) const;
  // The tool's output; none when it could not run, overran the limit (it is
  // killed), or exited non-zero with nothing printed. Logs why it is none.
  QCoro::Task<std::optional<QString>> runCommand(QString executable, QStringList arguments) const;
  QCoro::Task<records::List<InterfaceEntry>> collectInterfaces() const;

 private:
  Dependencies deps_;
};

}  // namespace qirvo::network
