#pragma once
// MacosDnsManager: while the VPN runs in TUN mode with "auto set system DNS" on,
// points the primary network service's DNS at one fixed address, gives the core
// the network's own resolvers as its upstream DNS, and afterwards puts back what
// the service had. Every change is recorded first in macos_dns_leases.json (one
// lease per device), so a change stranded by a crash, a kill or a failed restore
// is undone at the next start.
//
// The manager never runs a DNS change itself: the core carries it out. All its
// work runs as tasks on one first-come-first-served queue; a task's failure is
// logged and never reaches the caller or blocks the next task.
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/core/lifecycle/lifecycle_seams.h"
#include "app/network/dns/mac_dns_records.h"
#include "app/network/probe/mac_network_probe.h"
#include "app/platform/file_operations.h"
#include "app/platform/messenger.h"
#include "app/state/async/async_lock.h"
#include "app/state/async/completer.h"

namespace qirvo::core {
class CoreController;
}

namespace qirvo::network {

// The two core actions the manager sends.
struct MacDnsCoreActions {
  std::function<QCoro::Task<bool>(QStringList)> updateDns;
  std::function<QCoro::Task<ServiceDnsResult>(QString, QStringList)> setServiceDns;

  // Through the current controller; a missing one fails the action.
  static MacDnsCoreActions of(std::function<core::CoreController*()> controller);
};

class MacosDnsManager final : public core::DnsReconciler {
 public:
  struct Dependencies {
    // The application's home directory (AppPath.homeDir), waited for.
    std::function<QCoro::Task<QString>()> homeDir;
    MacDnsCoreActions core;
    std::shared_ptr<const MacNetworkProbe> probe;
    // Subscribes to the host's network events (changed, error text).
    std::function<platform::EventSubscription(std::function<void()>, std::function<void(QString)>)> listenNetwork;
    platform::FileOperations* files = nullptr;  // none: the machine's
    std::function<state::IsoDateTime()> now;    // none: local time now
  };

  static constexpr const char* kLeasesFileName = "macos_dns_leases.json";

  explicit MacosDnsManager(Dependencies deps);
  ~MacosDnsManager() override;
  MacosDnsManager(const MacosDnsManager&) = delete;
  MacosDnsManager& operator=(const MacosDnsManager&) = delete;

  // Queued; each future completes once its task has run, failed or not.
  async::Future<void> enableCapture();
  async::Future<void> restoreAll();
  async::Future<void> ensureLoadedQueued();
  async::Future<void> skipPendingRestores();
  async::Future<void> onNetworkChangedQueued();
  QCoro::Task<bool> hasPendingRestore();
  QCoro::Task<> reconcile() override;
  async::Future<void> reconcileQueued();
  // The tail of the queue: completes when everything queued so far has run.
  async::Future<void> queueTail() const { return queueTail_; }

  const std::optional<MacDnsRestoreFailure>& lastRestoreFailure() const { return lastRestoreFailure_; }
  QList<MacDnsLease> leases() const;
  bool isLoaded() const { return loaded_; }
  bool isCoreReady() const { return coreReady_; }
  bool isCaptureActive() const { return captureActive_; }
  bool isDisposed() const { return disposed_; }

  // Stops the network monitor; later tasks do nothing more to the system.
  void dispose();

  QCoro::Task<std::filesystem::path> leasesFilePath() const;

 private:
  async::Future<void> enqueue(std::function<QCoro::Task<>()> task);
  QCoro::Task<> runQueued(std::function<QCoro::Task<>()> task, async::Completer<void> done);

  QCoro::Task<> ensureLoaded();
  QCoro::Task<> loadLeases();
  QCoro::Task<> saveLeases();
  void startNetworkMonitor();
  QCoro::Task<> reconcileLeases();
  QCoro::Task<> reconcileServiceNames();
  QCoro::Task<> captureNow();
  QCoro::Task<std::optional<QStringList>> nativeResolverDns(QStringList userDns, QString device);
  using LeasePtr = std::shared_ptr<MacDnsLease>;
  QCoro::Task<> refreshLease(NetworkServiceRef primary, LeasePtr lease);
  QCoro::Task<bool> updateCoreUpstreamDns(QStringList list);
  QCoro::Task<ServiceDnsResult> setServiceDns(QString serviceName, QStringList list);
  // `fromReconcile`: the pass of a reconcile, the only one that may restore a
  // lease whose earlier DNS is unknown, and only after the user was told.
  QCoro::Task<> restorePendingLeases(bool fromReconcile = false);
  // After an unreadable leases file: a lease for the primary service when it
  // still has the applied address.
  QCoro::Task<> adoptStrandedDns();
  MacDnsRestoreFailure strandedFailure(const MacDnsLease& lease, QStringList current) const;
  QCoro::Task<> pushSystemDnsToCore();
  QCoro::Task<> onNetworkChanged();
  QCoro::Task<PendingRestoreCheck> pendingRestoreForService(LeasePtr lease);
  QCoro::Task<> hasPendingRestoreTask(std::shared_ptr<bool> result);
  QCoro::Task<> skipPendingRestoresTask();

  QStringList validOrAutomaticDns(const QStringList& list, const QString& serviceName) const;
  LeasePtr leaseForDevice(const QString& device) const;
  bool contains(const LeasePtr& lease) const { return leases_.contains(lease); }
  void removeLease(const LeasePtr& lease) { leases_.removeAll(lease); }
  state::IsoDateTime now() const;
  platform::FileOperations& files() const;

  Dependencies deps_;
  // By pointer, so that a snapshot names its leases by identity.
  QList<LeasePtr> leases_;
  std::optional<platform::EventSubscription> monitorSubscription_;
  async::AsyncLock lock_;
  async::Future<void> queueTail_;
  std::optional<MacDnsRestoreFailure> lastRestoreFailure_;
  bool loaded_ = false;
  bool coreReady_ = false;
  bool captureActive_ = false;
  bool disposed_ = false;
  // Where an unreadable leases file was kept, for the start-up message.
  std::optional<std::filesystem::path> unreadableLeasesAside_;
  // A reconcile left a lease of unknown earlier DNS in place, and the start-up
  // was then told a restore is pending: it stops there with the recovery
  // message, so the next reconcile comes from the user's retry.
  bool strandedDeclined_ = false;
  bool strandedReported_ = false;
};

// The host's network-change events of "org.qirvo.vpn/network" through `messenger`,
// in the form Dependencies.listenNetwork takes.
std::function<platform::EventSubscription(std::function<void()>, std::function<void(QString)>)> hostNetworkEvents(
    platform::Messenger& messenger);

// (VPN started with TUN in force, automatic system DNS): both true captures,
// anything else restores; nothing without a manager.
QCoro::Task<> syncSystemDnsCapture(MacosDnsManager* manager, std::pair<bool, bool> state);

}  // namespace qirvo::network
