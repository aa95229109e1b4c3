#include "app/network/dns/macos_dns_manager.h"
#include "app/shell/logging/log_safe_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/core/controller/core_controller.h"
#include "app/platform/durable_file.h"
#include "app/platform/host_channel_clients.h"
#include "app/shell/logging/app_logger.h"
#include "app/state/async/spawn_guarded.h"

namespace qirvo::network {

namespace {

const QString kTag = QStringLiteral("DNS");

void info(const QString& text) { shell::AppLogger::logInfo(kTag, text); }
void warn(const QString& text, const shell::LogError& error = {}) { shell::AppLogger::logWarning(kTag, text, error); }

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString errorText(std::exception_ptr error) { return shell::describeErrorForLog(error); }

bool isExactly(const QStringList& list, const QString& single) { return list.size() == 1 && list.front() == single; }

// Writes the whole file through `<path>.tmp`: write, flush to disk, rename onto
// the path, flush the directory, so that a lease is durable before the change
// it records is sent.
void writeDurably(platform::FileOperations& ops, const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path temporary = path.string() + ".tmp";
  const int fd = ops.open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw platform::FileError("create", temporary, errno);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ops.write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ops.close(fd);
      ops.unlink(temporary);
      throw platform::FileError("write", temporary, error);
    }
    written += static_cast<std::size_t>(n);
  }
  if (ops.fsync(fd) != 0) {
    const int error = errno;
    ops.close(fd);
    ops.unlink(temporary);
    throw platform::FileError("flush", temporary, error);
  }
  if (ops.close(fd) != 0) {
    const int error = errno;
    ops.unlink(temporary);
    throw platform::FileError("close", temporary, error);
  }
  if (ops.rename(temporary, path) != 0) {
    const int error = errno;
    ops.unlink(temporary);
    throw platform::FileError("rename", temporary, error);
  }
  const std::filesystem::path dir = path.parent_path();
  const int dirFd = ops.open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dirFd < 0) throw platform::FileError("open", dir, errno);
  const int synced = ops.fsync(dirFd);
  const int error = errno;
  ops.close(dirFd);
  if (synced != 0) throw platform::FileError("flush", dir, error);
}

void unlinkIfPresent(platform::FileOperations& ops, const std::filesystem::path& path) {
  if (ops.unlink(path) != 0 && errno != ENOENT) throw platform::FileError("delete", path, errno);
}

// "<path>.corrupt.<unix seconds>", with ".1", ".2", ... behind it when taken.
std::filesystem::path freeCorruptName(const std::filesystem::path& path, std::int64_t seconds) {
  const std::string base = path.string() + ".corrupt." + std::to_string(seconds);
  std::filesystem::path candidate = base;
  std::error_code ec;
  for (int n = 1; std::filesystem::exists(candidate, ec) || std::filesystem::is_symlink(candidate, ec); ++n)
    candidate = base + "." + std::to_string(n);
  return candidate;
}

}  // namespace

MacDnsCoreActions MacDnsCoreActions::of(std::function<core::CoreController*()> controller) {
  const auto current = [controller] {
    core::CoreController* c = controller ? controller() : nullptr;
    if (!c) throw std::runtime_error("core controller missing");
    return c;
  };
  return {
      [current](QStringList list) { return current()->updateDns(std::move(list)); },
      [current](QString service, QStringList list) {
        return current()->setMacOsNetworkServiceDns(std::move(service), std::move(list));
      },
  };
}

namespace {
async::Future<void> completedFuture() {
  async::Completer<void> done;
  done.complete();
  return done.future();
}
}  // namespace

MacosDnsManager::MacosDnsManager(Dependencies deps) : deps_(std::move(deps)), queueTail_(completedFuture()) {}

MacosDnsManager::~MacosDnsManager() = default;

QList<MacDnsLease> MacosDnsManager::leases() const {
  QList<MacDnsLease> out;
  for (const LeasePtr& lease : leases_) out << *lease;
  return out;
}

state::IsoDateTime MacosDnsManager::now() const { return deps_.now ? deps_.now() : state::IsoDateTime::nowLocal(); }

platform::FileOperations& MacosDnsManager::files() const {
  return deps_.files ? *deps_.files : platform::systemFileOperations();
}

QCoro::Task<std::filesystem::path> MacosDnsManager::leasesFilePath() const {
  const QString home = co_await deps_.homeDir();
  co_return std::filesystem::path(home.toStdString()) / kLeasesFileName;
}

// --- the queue ---

async::Future<void> MacosDnsManager::enqueue(std::function<QCoro::Task<>()> task) {
  async::Completer<void> done;
  queueTail_ = done.future();
  async::spawnGuarded(runQueued(std::move(task), done), "MacosDnsManager.queue");
  return queueTail_;
}

QCoro::Task<> MacosDnsManager::runQueued(std::function<QCoro::Task<>()> task, async::Completer<void> done) {
  auto guard = co_await lock_.lock();
  try {
    co_await task();
  } catch (...) {
    const auto error = std::current_exception();
    warn(QStringLiteral("macOS DNS manager action failed: ") + errorText(error), shell::LogError(error));
  }
  guard.release();
  done.complete();
}

async::Future<void> MacosDnsManager::enableCapture() {
  return enqueue([this]() -> QCoro::Task<> {
    co_await ensureLoaded();
    captureActive_ = true;
    co_await captureNow();
  });
}

async::Future<void> MacosDnsManager::restoreAll() {
  return enqueue([this]() -> QCoro::Task<> {
    co_await ensureLoaded();
    captureActive_ = false;
    co_await restorePendingLeases();
    co_await pushSystemDnsToCore();
  });
}

async::Future<void> MacosDnsManager::reconcileQueued() {
  return enqueue([this]() -> QCoro::Task<> {
    co_await ensureLoaded();
    coreReady_ = true;
    if (captureActive_) {
      co_await captureNow();
    } else {
      co_await restorePendingLeases(true);
      co_await pushSystemDnsToCore();
    }
  });
}

QCoro::Task<> MacosDnsManager::reconcile() { co_await reconcileQueued(); }

async::Future<void> MacosDnsManager::ensureLoadedQueued() {
  return enqueue([this]() -> QCoro::Task<> { co_await ensureLoaded(); });
}

async::Future<void> MacosDnsManager::onNetworkChangedQueued() {
  return enqueue([this]() -> QCoro::Task<> { co_await onNetworkChanged(); });
}

async::Future<void> MacosDnsManager::skipPendingRestores() {
  return enqueue([this]() -> QCoro::Task<> { co_await skipPendingRestoresTask(); });
}

QCoro::Task<bool> MacosDnsManager::hasPendingRestore() {
  auto result = std::make_shared<bool>(false);
  auto done = enqueue([this, result]() -> QCoro::Task<> { co_await hasPendingRestoreTask(result); });
  co_await done;
  co_return *result;
}

void MacosDnsManager::dispose() {
  disposed_ = true;
  if (monitorSubscription_) monitorSubscription_->cancel();
  monitorSubscription_.reset();
}

// --- loading and saving ---

QCoro::Task<> MacosDnsManager::ensureLoaded() {
  if (loaded_ || disposed_) co_return;
  co_await loadLeases();
  startNetworkMonitor();
  co_await reconcileLeases();
  loaded_ = true;
}

QCoro::Task<> MacosDnsManager::loadLeases() {
  leases_.clear();
  const std::filesystem::path path = co_await leasesFilePath();
  std::optional<std::string> text;
  bool unreadable = false;
  try {
    text = platform::readFileIfPresent(path, files());
    if (!text) co_return;
    for (MacDnsLease& lease : macDnsLeasesFromJsonText(*text)) leases_ << std::make_shared<MacDnsLease>(std::move(lease));
  } catch (const std::exception& e) {
    leases_.clear();
    warn(QStringLiteral("Load macOS DNS leases failed: ") + QString::fromUtf8(e.what()));
    // Kept aside, so the next save cannot overwrite what there may be to restore.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::filesystem::path aside = freeCorruptName(path, seconds);
    if (files().rename(path, aside) != 0 && errno != ENOENT) throw platform::FileError("move aside", path, errno);
    unreadableLeasesAside_ = aside;
    unreadable = true;
  }
  if (unreadable) co_await adoptStrandedDns();
}

QCoro::Task<> MacosDnsManager::adoptStrandedDns() {
  // The leases said what to put back; without them the applied address on the
  // primary service is most likely this app's, but may be the user's own
  // choice. It stays until the user picks: restore automatic DNS, or skip.
  const auto primary = co_await deps_.probe->primaryService();
  if (!primary) co_return;
  const auto current = co_await deps_.probe->networkServiceDns(primary->name);
  if (!current || !isExactly(*current, kAppliedMacDns)) co_return;
  auto lease = std::make_shared<MacDnsLease>();
  lease->serviceName = primary->name;
  lease->device = primary->device;
  lease->appliedDns = kAppliedMacDns;
  lease->pendingRestore = true;
  lease->updatedAt = now();
  lease->restoreUnknown = true;
  leases_ << lease;
  warn(QStringLiteral("macOS DNS leases lost while service=") + primary->name + " still has dns=" +
       formatDnsList(*current) + "; waiting for the user to restore automatic DNS or skip");
}

MacDnsRestoreFailure MacosDnsManager::strandedFailure(const MacDnsLease& lease, QStringList current) const {
  QString error = QStringLiteral("DNS 租约文件无法读取");
  if (unreadableLeasesAside_)
    error += QStringLiteral("（已另存为 ") + QString::fromStdString(unreadableLeasesAside_->string()) + QStringLiteral("）");
  error += QStringLiteral("，原来的 DNS 未知：重试将恢复为自动 DNS，跳过则保持 ") + lease.appliedDns;
  return MacDnsRestoreFailure{lease.serviceName, std::move(current), {}, error, {}, {}};
}

QCoro::Task<> MacosDnsManager::saveLeases() {
  const std::filesystem::path path = co_await leasesFilePath();
  if (leases_.isEmpty()) {
    unlinkIfPresent(files(), path.string() + ".tmp");
    unlinkIfPresent(files(), path);
    co_return;
  }
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) throw platform::FileError("create directory", path.parent_path(), ec.value());
  writeDurably(files(), path, macDnsLeasesToJsonText(leases()));
}

void MacosDnsManager::startNetworkMonitor() {
  if (monitorSubscription_ || !deps_.listenNetwork) return;
  monitorSubscription_ = deps_.listenNetwork([this] { onNetworkChangedQueued(); },
                                             [](const QString& error) {
                                               warn(QStringLiteral("macOS network monitor error: ") + error);
                                             });
}

QCoro::Task<> MacosDnsManager::reconcileLeases() {
  if (leases_.isEmpty()) co_return;
  co_await reconcileServiceNames();
  bool lookedAt = false;
  const QList<LeasePtr> snapshot = leases_;
  for (const LeasePtr& lease : snapshot) {
    if (lease->skipped) continue;
    lookedAt = true;
    const auto current = co_await deps_.probe->networkServiceDns(lease->serviceName);
    if (!current || sameStringList(*current, QStringList(lease->appliedDns))) {
      lease->pendingRestore = true;
      lease->updatedAt = now();
    } else {
      removeLease(lease);
    }
  }
  if (lookedAt) co_await saveLeases();
}

QCoro::Task<> MacosDnsManager::reconcileServiceNames() {
  if (leases_.isEmpty()) co_return;
  bool changed = false;
  bool servicesFetched = false;
  std::optional<QStringList> allServices;
  const QList<LeasePtr> snapshot = leases_;
  for (const LeasePtr& lease : snapshot) {
    if (!contains(lease)) continue;
    const ServiceOrderLookup lookup = co_await deps_.probe->serviceOrderEntry(lease->device);
    if (!lookup.ok) continue;
    if (!lookup.entry) {
      if (!servicesFetched) {
        allServices = co_await deps_.probe->allNetworkServices();
        servicesFetched = true;
      }
      if (allServices && !allServices->contains(lease->serviceName)) {
        removeLease(lease);
        changed = true;
      }
      continue;
    }
    const QString newName = lookup.entry->name;
    if (newName == lease->serviceName) continue;
    LeasePtr other;
    for (const LeasePtr& candidate : leases_)
      if (candidate->serviceName == newName) {
        other = candidate;
        break;
      }
    if (other && other != lease && other->device == lease->device) {
      const QStringList& mine = lease->restoreTarget();
      const QStringList& theirs = other->restoreTarget();
      if (!isExactly(theirs, kAppliedMacDns) || isExactly(mine, kAppliedMacDns)) {
        removeLease(lease);
        changed = true;
        continue;
      }
      removeLease(other);
    }
    lease->serviceName = newName;
    lease->updatedAt = now();
    changed = true;
  }
  if (changed) co_await saveLeases();
}

// --- capture ---

QStringList MacosDnsManager::validOrAutomaticDns(const QStringList& list, const QString& serviceName) const {
  if (isValidDnsList(list)) return list;
  warn(QStringLiteral("Use automatic macOS DNS because saved DNS is invalid service=") + serviceName +
       " dns=" + formatDnsList(list));
  return {};
}

MacosDnsManager::LeasePtr MacosDnsManager::leaseForDevice(const QString& device) const {
  for (const LeasePtr& lease : leases_)
    if (lease->device == device) return lease;
  return nullptr;
}

QCoro::Task<> MacosDnsManager::captureNow() {
  if (disposed_) co_return;
  const auto primary = co_await deps_.probe->primaryService();
  if (!primary) co_return;
  const auto current = co_await deps_.probe->networkServiceDns(primary->name);
  if (!current) co_return;
  if (LeasePtr lease = leaseForDevice(primary->device); lease && sameStringList(*current, QStringList(lease->appliedDns))) {
    co_await refreshLease(*primary, lease);
    co_return;
  }
  const QStringList restore = validOrAutomaticDns(*current, primary->name);
  const auto native = co_await nativeResolverDns(restore, primary->device);
  if (!native)
    warn(QStringLiteral("Enter macOS DNS capture without native resolver service=") + primary->name +
         " device=" + primary->device);
  else
    co_await updateCoreUpstreamDns(*native);
  auto lease = std::make_shared<MacDnsLease>();
  lease->serviceName = primary->name;
  lease->device = primary->device;
  lease->restoreDns = restore;
  lease->nativeResolverDns = native.value_or(QStringList());
  lease->appliedDns = kAppliedMacDns;
  lease->pendingRestore = true;
  lease->updatedAt = now();
  for (const LeasePtr& old : QList<LeasePtr>(leases_))
    if (old->device == primary->device) removeLease(old);
  leases_ << lease;
  co_await saveLeases();
  const ServiceDnsResult result = co_await setServiceDns(primary->name, QStringList(QString::fromLatin1(kAppliedMacDns)));
  if (result.success) {
    if (LeasePtr still = leaseForDevice(primary->device)) {
      still->pendingRestore = false;
      still->updatedAt = now();
      co_await saveLeases();
    }
  }
}

QCoro::Task<std::optional<QStringList>> MacosDnsManager::nativeResolverDns(QStringList userDns, QString device) {
  if (userDns.isEmpty()) {
    const auto dhcp = co_await deps_.probe->dhcpDns(device);
    if (dhcp && !dhcp->isEmpty()) {
      if (isValidDnsList(*dhcp)) co_return *dhcp;
      warn(QStringLiteral("Skip invalid DHCP DNS: ") + formatDnsList(*dhcp));
    }
  }
  const auto resolver = co_await deps_.probe->resolverDns();
  if (resolver && !resolver->isEmpty() && !isExactly(*resolver, kAppliedMacDns)) {
    if (isValidDnsList(*resolver)) co_return *resolver;
    warn(QStringLiteral("Skip invalid resolver DNS: ") + formatDnsList(*resolver));
  }
  if (!userDns.isEmpty()) co_return userDns;
  co_return std::nullopt;
}

QCoro::Task<> MacosDnsManager::refreshLease(NetworkServiceRef primary, LeasePtr lease) {
  if (lease->skipped) {
    lease->skipped = false;
    lease->updatedAt = now();
    co_await saveLeases();
  }
  const QStringList base = validOrAutomaticDns(lease->restoreTarget(), primary.name);
  auto native = co_await nativeResolverDns(base, primary.device);
  if (!native) {
    if (lease->nativeResolverDns.isEmpty()) co_return;
    native = lease->nativeResolverDns;
  } else if (!sameStringList(*native, lease->nativeResolverDns) || lease->device != primary.device ||
             lease->serviceName != primary.name) {
    lease->device = primary.device;
    lease->serviceName = primary.name;
    lease->nativeResolverDns = *native;
    lease->updatedAt = now();
    co_await saveLeases();
  }
  co_await updateCoreUpstreamDns(*native);
}

// --- the core actions ---

QCoro::Task<bool> MacosDnsManager::updateCoreUpstreamDns(QStringList list) {
  if (!coreReady_) co_return false;
  if (!isValidDnsList(list)) {
    warn(QStringLiteral("Skip invalid core upstream DNS: ") + formatDnsList(list));
    co_return false;
  }
  try {
    const bool result = co_await deps_.core.updateDns(list);
    info(QStringLiteral("Core upstream DNS update result=") + boolText(result) + " dns=" + formatDnsList(list));
    co_return result;
  } catch (...) {
    warn(QStringLiteral("Core upstream DNS update failed: ") + errorText(std::current_exception()));
    co_return false;
  }
}

QCoro::Task<ServiceDnsResult> MacosDnsManager::setServiceDns(QString serviceName, QStringList list) {
  if (!coreReady_) co_return ServiceDnsResult{false, QStringLiteral("core 未就绪"), {}, {}};
  if (!isValidDnsList(list)) {
    warn(QStringLiteral("Skip invalid macOS DNS service=") + serviceName + " dns=" + formatDnsList(list));
    co_return ServiceDnsResult{false, QStringLiteral("DNS 列表非法: ") + formatDnsList(list), {}, {}};
  }
  try {
    ServiceDnsResult result = co_await deps_.core.setServiceDns(serviceName, list);
    info(QStringLiteral("Set macOS DNS result=") + boolText(result.success) + " service=" + serviceName +
         " dns=" + formatDnsList(list));
    co_return result;
  } catch (...) {
    const QString error = errorText(std::current_exception());
    warn(QStringLiteral("Set macOS DNS failed: ") + error);
    co_return ServiceDnsResult{false, error, {}, {}};
  }
}

// --- restore ---

QCoro::Task<> MacosDnsManager::restorePendingLeases(bool fromReconcile) {
  lastRestoreFailure_.reset();
  if (leases_.isEmpty()) co_return;
  co_await reconcileServiceNames();
  if (leases_.isEmpty()) co_return;
  const auto primary = co_await deps_.probe->primaryService();
  const std::optional<QString> primaryName = primary ? std::optional<QString>(primary->name) : std::nullopt;
  bool hadWork = false;
  const auto record = [&](MacDnsRestoreFailure failure) {
    if (failure.serviceName == primaryName || !lastRestoreFailure_) lastRestoreFailure_ = std::move(failure);
  };
  const QList<LeasePtr> snapshot = leases_;
  for (const LeasePtr& lease : snapshot) {
    if (lease->skipped) continue;
    hadWork = true;
    const auto current = co_await deps_.probe->networkServiceDns(lease->serviceName);
    if (!current) {
      lease->pendingRestore = true;
      lease->updatedAt = now();
      record({lease->serviceName, {}, lease->restoreTarget(),
              QStringLiteral("读取当前 DNS 失败（networkServiceDns 返回 null）"), {}, {}});
    } else if (lease->restoreUnknown && sameStringList(*current, QStringList(lease->appliedDns)) &&
               !(fromReconcile && strandedReported_)) {
      lease->pendingRestore = true;
      lease->updatedAt = now();
      if (fromReconcile) strandedDeclined_ = true;
      record(strandedFailure(*lease, *current));
    } else if (sameStringList(*current, QStringList(lease->appliedDns))) {
      const QStringList target = validOrAutomaticDns(lease->restoreTarget(), lease->serviceName);
      const ServiceDnsResult result = co_await setServiceDns(lease->serviceName, target);
      if (result.success) {
        removeLease(lease);
      } else {
        lease->pendingRestore = true;
        lease->updatedAt = now();
        record({lease->serviceName, *current, target, result.error, result.exitCode, result.stderrText});
      }
    } else {
      removeLease(lease);
    }
  }
  if (hadWork) co_await saveLeases();
}

QCoro::Task<> MacosDnsManager::pushSystemDnsToCore() {
  if (const auto primary = co_await deps_.probe->primaryService()) {
    const LeasePtr lease = leaseForDevice(primary->device);
    const auto current = co_await deps_.probe->networkServiceDns(primary->name);
    if (lease && current && sameStringList(*current, QStringList(lease->appliedDns))) {
      if (!lease->nativeResolverDns.isEmpty()) co_await updateCoreUpstreamDns(lease->nativeResolverDns);
      co_return;
    }
  }
  const auto resolver = co_await deps_.probe->resolverDns();
  if (resolver && !resolver->isEmpty()) co_await updateCoreUpstreamDns(*resolver);
}

// --- network changes ---

QCoro::Task<> MacosDnsManager::onNetworkChanged() {
  co_await ensureLoaded();
  if (!captureActive_) {
    co_await restorePendingLeases();
    co_await pushSystemDnsToCore();
    co_return;
  }
  const auto primary = co_await deps_.probe->primaryService();
  if (!primary) {
    for (const LeasePtr& lease : leases_) {
      lease->pendingRestore = true;
      lease->updatedAt = now();
    }
    co_await saveLeases();
    co_return;
  }
  const LeasePtr lease = leaseForDevice(primary->device);
  if (!lease) {
    co_await captureNow();
    co_return;
  }
  const auto current = co_await deps_.probe->networkServiceDns(primary->name);
  if (!current) {
    lease->pendingRestore = true;
    co_await saveLeases();
    co_return;
  }
  if (sameStringList(*current, QStringList(lease->appliedDns))) {
    co_await refreshLease(*primary, lease);
    co_return;
  }
  const QStringList user = validOrAutomaticDns(*current, primary->name);
  const auto native = co_await nativeResolverDns(user, primary->device);
  lease->lastUserDns = user;
  lease->device = primary->device;
  lease->serviceName = primary->name;
  if (native) lease->nativeResolverDns = *native;
  lease->pendingRestore = true;
  lease->updatedAt = now();
  co_await saveLeases();
  if (native) co_await updateCoreUpstreamDns(*native);
  const ServiceDnsResult result = co_await setServiceDns(primary->name, QStringList(lease->appliedDns));
  if (result.success) {
    lease->pendingRestore = false;
    lease->updatedAt = now();
    co_await saveLeases();
  }
}

// --- the start-up checks ---

QCoro::Task<PendingRestoreCheck> MacosDnsManager::pendingRestoreForService(LeasePtr lease) {
  if (lease->skipped) co_return PendingRestoreCheck{};
  const auto current = co_await deps_.probe->networkServiceDns(lease->serviceName);
  if (!current) co_return PendingRestoreCheck{std::nullopt, lease->pendingRestore};
  co_return PendingRestoreCheck{current, sameStringList(*current, QStringList(lease->appliedDns))};
}

QCoro::Task<> MacosDnsManager::hasPendingRestoreTask(std::shared_ptr<bool> result) {
  co_await ensureLoaded();
  co_await reconcileServiceNames();
  if (leases_.isEmpty()) co_return;
  const auto primary = co_await deps_.probe->primaryService();
  const std::optional<QString> primaryName = primary ? std::optional<QString>(primary->name) : std::nullopt;
  bool pending = false;
  LeasePtr chosen;
  QStringList chosenCurrent;
  const QList<LeasePtr> snapshot = leases_;
  for (const LeasePtr& lease : snapshot) {
    const PendingRestoreCheck check = co_await pendingRestoreForService(lease);
    if (!check.pending) continue;
    pending = *result = true;
    const bool isPrimary = lease->serviceName == primaryName;
    if (!chosen || isPrimary) {
      chosen = lease;
      chosenCurrent = check.currentDns.value_or(QStringList());
    }
    if (isPrimary) break;
  }
  if (pending) {
    if (!lastRestoreFailure_)
      lastRestoreFailure_ = chosen->restoreUnknown
                                ? strandedFailure(*chosen, chosenCurrent)
                                : MacDnsRestoreFailure{chosen->serviceName, chosenCurrent, chosen->restoreTarget(), {}, {}, {}};
    if (strandedDeclined_) strandedReported_ = true;
  } else {
    lastRestoreFailure_.reset();
  }
}

QCoro::Task<> MacosDnsManager::skipPendingRestoresTask() {
  co_await ensureLoaded();
  const QList<LeasePtr> snapshot = leases_;
  for (const LeasePtr& lease : snapshot) {
    const PendingRestoreCheck check = co_await pendingRestoreForService(lease);
    if (!check.pending) continue;
    // Nothing is known to put back later: the DNS the user chose to keep is
    // simply the service's own from now on.
    if (lease->restoreUnknown) {
      removeLease(lease);
      continue;
    }
    lease->skipped = true;
    lease->updatedAt = now();
  }
  lastRestoreFailure_.reset();
  co_await saveLeases();
}

// --- wiring ---

std::function<platform::EventSubscription(std::function<void()>, std::function<void(QString)>)> hostNetworkEvents(
    platform::Messenger& messenger) {
  return [&messenger](std::function<void()> changed, std::function<void(QString)> failed) {
    return platform::NetworkChangeClient::of(messenger)->listen(
        {std::move(changed), [failed = std::move(failed)](const platform::ChannelError& error) {
           failed(platform::describeChannelError(error));
         }});
  };
}

QCoro::Task<> syncSystemDnsCapture(MacosDnsManager* manager, std::pair<bool, bool> state) {
  if (!manager) co_return;
  if (state.first && state.second)
    co_await manager->enableCapture();
  else
    co_await manager->restoreAll();
}

}  // namespace qirvo::network
