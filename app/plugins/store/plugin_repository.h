// The installed plugins, kept in the secure store and read afresh by every
// operation, and the official catalogue, read once per repository. Operations
// that read and write the stored list run one at a time under the repository's
// lock; a locked body calls the others' unlocked forms, so nested calls (the
// seeding installs) enter at once.
//
//   PluginRepository repo(storage, assets, "zh_CN");
//   co_await repo.install("dns-optimize");
//   std::vector<PluginDetail> installed = co_await repo.readInstalled();
#pragma once

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/network/assets/asset_bundle.h"
#include "app/plugins/catalogue/official_catalogue.h"
#include "app/plugins/models/plugin_models.h"
#include "app/state/async/async_lock.h"
#include "app/state/async/clock.h"
#include "app/state/persist/secure_storage.h"

namespace qirvo::state {
struct ContainerLifetime;
}

namespace qirvo::plugins {

inline constexpr const char* kInstalledPluginsKey = "installed_plugins";
inline constexpr const char* kSeededPluginIdsKey = "seeded_preinstalled_plugin_ids";
// Where a stored list that could not be read in full is copied before a write
// replaces it, so no record is lost to one damaged entry.
inline constexpr const char* kUnreadableInstalledPluginsKey = "installed_plugins.unreadable";

class PluginRepository {
  struct Liveness;

 public:
  // `clock` gives installation times; the system clock when null.
  PluginRepository(std::shared_ptr<state::SecureStorage> storage, std::shared_ptr<const network::UpdatableAssets> assets,
                   std::string manifestLocale, std::shared_ptr<const async::Clock> clock = nullptr);
  ~PluginRepository();
  // Ties the repository to the container that made it (and owns the store it
  // writes): once that container has gone, operations still waiting for their
  // turn fail instead of running over what it left behind.
  void closeWith(std::shared_ptr<const state::ContainerLifetime> owner) { live_->owner = std::move(owner); }
  PluginRepository(const PluginRepository&) = delete;
  PluginRepository& operator=(const PluginRepository&) = delete;

  // The catalogue, loaded on the first call and then kept; never fails (a
  // failed load gives an empty list and is tried again on the next call).
  QCoro::Task<std::vector<Plugin>> loadOfficialPlugins();
  QCoro::Task<std::shared_ptr<const PluginCatalogue>> loadCatalogue();

  QCoro::Task<std::vector<PluginDetail>> readInstalled();
  QCoro::Task<void> install(std::string pluginId);
  QCoro::Task<void> uninstall(std::string pluginId);
  QCoro::Task<void> setEnabled(std::string pluginId, bool enabled);
  QCoro::Task<void> setConfig(std::string pluginId, Map<std::string, OpenJson> config);
  QCoro::Task<void> reorder(std::vector<std::string> pluginIds);
  QCoro::Task<std::set<std::string>> readSeededIds();
  QCoro::Task<void> seedPreinstalled(std::function<bool(const Plugin&)> isCompatible);
  QCoro::Task<void> saveNormalized(std::vector<InstalledPlugin> records);

  // Sorts by order and renumbers from 0.
  static void reindexOrders(std::vector<InstalledPlugin>& records);
  // The order a newly installed plugin takes among the records.
  static std::int64_t computeInsertOrder(const std::vector<InstalledPlugin>& records, const Plugin& plugin,
                                         const std::vector<Plugin>& plugins);

  const std::string& manifestLocale() const { return locale_; }

  // While a pass is open, the installed list this repository read or wrote
  // last stands for the stored one, so the consistency pass and the read after
  // it read the store once. Every write of the repository updates that list;
  // the last pass to close drops it, so nothing outlives the caller's call.
  class Pass {
   public:
    explicit Pass(PluginRepository& repository);
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    PluginRepository& repository_;
    std::shared_ptr<const Liveness> live_;
  };

 private:
  // The stored list as one operation sees it: the records of catalogue
  // plugins in installed order, paired, and the records kept for plugins whose
  // assets did not load this time.
  struct Stored {
    std::vector<PluginDetail> details;
    std::vector<InstalledPlugin> records;  // of the details, same order
    std::vector<InstalledPlugin> held;
  };

  // The lock, for an operation that may have waited past the repository's end:
  // then it fails instead of going on over what the repository has left behind.
  QCoro::Task<async::AsyncLock::Guard> lockWhileOpen();
  static void throwIfGone(const Liveness& live);
  QCoro::Task<Stored> readLocked();
  QCoro::Task<void> writeLocked(std::vector<InstalledPlugin> records, std::vector<InstalledPlugin> held);
  QCoro::Task<void> installLocked(std::string pluginId);
  // Reads, replaces the record of `pluginId` by `change` of it and writes, under
  // the lock; nothing when no record has that id.
  QCoro::Task<void> changeRecord(std::string pluginId, std::function<InstalledPlugin(const InstalledPlugin&)> change);
  QCoro::Task<void> saveNormalizedLocked(std::vector<InstalledPlugin> records);
  QCoro::Task<std::vector<InstalledPlugin>> readRecords();
  InstalledPlugin newRecord(const std::string& pluginId, std::int64_t order) const;

  std::shared_ptr<state::SecureStorage> storage_;
  std::shared_ptr<const network::UpdatableAssets> assets_;
  std::string locale_;
  std::shared_ptr<const async::Clock> clock_;
  std::shared_ptr<const PluginCatalogue> catalogue_;
  std::optional<std::string> unreadableText_;  // the last read left records unread
  int openPasses_ = 0;
  std::optional<std::vector<InstalledPlugin>> passRecords_;  // while a pass is open
  async::AsyncLock lock_;
  // Held by the operations still under way, which may outlive the repository.
  struct Liveness {
    bool alive = true;  // false once the repository is destroyed
    std::shared_ptr<const state::ContainerLifetime> owner;
  };
  std::shared_ptr<Liveness> live_ = std::make_shared<Liveness>();
};

}  // namespace qirvo::plugins
