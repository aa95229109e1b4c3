#include "app/plugins/store/plugin_repository.h"

#include <algorithm>

#include "app/plugins/plugin_service.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/state/persist/persist_storage.h"
#include "app/state/provider/provider_container.h"
#include "app/state/provider/state_error.h"

namespace qirvo::plugins {

using records::Json;

namespace {
void info(const std::string& text) {
  shell::appLogger().tagInfo(QString::fromLatin1(kPluginLogTag), QString::fromStdString(text));
}
void warn(const std::string& text) {
  shell::appLogger().tagWarn(QString::fromLatin1(kPluginLogTag), QString::fromStdString(text));
}
std::string describe(const std::exception& e) { return shell::describeErrorForLog(e).toStdString(); }

bool hasRecord(const std::vector<InstalledPlugin>& records, const std::string& id) {
  return std::any_of(records.begin(), records.end(), [&](const InstalledPlugin& r) { return r.pluginId == id; });
}

// Placement rank and priority of a record's plugin; a record without one
// counts as normal with priority 999.
std::pair<int, std::int64_t> rankOf(const std::string& id, const std::vector<Plugin>& plugins) {
  const auto it = std::find_if(plugins.begin(), plugins.end(), [&](const Plugin& p) { return p.id == id; });
  if (it == plugins.end()) return {static_cast<int>(PluginPlacement::normal), 999};
  return {static_cast<int>(it->placement), it->priority};
}
}  // namespace

PluginRepository::PluginRepository(std::shared_ptr<state::SecureStorage> storage,
                                   std::shared_ptr<const network::UpdatableAssets> assets, std::string manifestLocale,
                                   std::shared_ptr<const async::Clock> clock)
    : storage_(std::move(storage)),
      assets_(std::move(assets)),
      locale_(std::move(manifestLocale)),
      clock_(clock ? std::move(clock) : std::make_shared<async::SystemClock>()) {}

QCoro::Task<std::shared_ptr<const PluginCatalogue>> PluginRepository::loadCatalogue() {
  if (catalogue_) co_return std::shared_ptr<const PluginCatalogue>(catalogue_);
  std::optional<PluginCatalogue> loaded;
  try {
    const std::shared_ptr<const network::AssetBundle> bundle = assets_->bundle();
    loaded = loadOfficialCatalogue(*bundle, EncryptedAssetLoader(bundle), locale_);
  } catch (const std::exception& e) {
    warn("Failed to load official plugins: " + describe(e));
  }
  if (!loaded) co_return std::make_shared<const PluginCatalogue>();  // held nowhere: the next call reads again
  catalogue_ = std::make_shared<const PluginCatalogue>(std::move(*loaded));
  co_return std::shared_ptr<const PluginCatalogue>(catalogue_);
}

QCoro::Task<std::vector<Plugin>> PluginRepository::loadOfficialPlugins() {
  auto task = loadCatalogue();
  const std::shared_ptr<const PluginCatalogue> catalogue = co_await std::move(task);
  co_return std::vector<Plugin>(catalogue->plugins);
}

PluginRepository::~PluginRepository() { live_->alive = false; }

PluginRepository::Pass::Pass(PluginRepository& repository) : repository_(repository), live_(repository.live_) {
  ++repository_.openPasses_;
}

PluginRepository::Pass::~Pass() {
  if (live_->alive && --repository_.openPasses_ == 0) repository_.passRecords_.reset();
}

// Work that was under way when the store's owner went (the app's exit) is
// resumed afterwards, by the lock or by a store call answered late: it ends
// there, before it reaches the store again.
void PluginRepository::throwIfGone(const Liveness& live) {
  if (!live.alive || (live.owner && !live.owner->container)) throw state::StateError("the plugin store is closed");
}

QCoro::Task<async::AsyncLock::Guard> PluginRepository::lockWhileOpen() {
  const std::shared_ptr<const Liveness> live = live_;
  auto guard = co_await lock_.lock();
  throwIfGone(*live);
  co_return guard;
}

QCoro::Task<std::vector<InstalledPlugin>> PluginRepository::readRecords() {
  if (openPasses_ > 0 && passRecords_) co_return std::vector<InstalledPlugin>(*passRecords_);
  const std::shared_ptr<const Liveness> live = live_;
  auto task = state::readStoredJson(*storage_, kInstalledPluginsKey);
  const std::optional<Json> stored = co_await std::move(task);
  throwIfGone(*live);
  unreadableText_.reset();
  std::vector<InstalledPlugin> records;
  const auto keep = [&]() -> std::vector<InstalledPlugin> {
    if (openPasses_ > 0) passRecords_ = records;
    return std::move(records);
  };
  if (!stored) co_return keep();
  const auto fail = [&](const std::exception& e) {
    warn(std::string("Failed to parse installed plugins: ") + describe(e));
    unreadableText_ = stored->dump();
  };
  const auto plugins = stored->find("plugins");
  if (plugins == stored->end() || plugins->is_null()) co_return keep();
  if (!plugins->is_array()) {
    fail(records::DecodeError(std::string("plugins: expected a list, got ") + plugins->type_name()));
    co_return keep();
  }
  // Record by record: one damaged entry costs only itself.
  for (const Json& item : *plugins) {
    try {
      records.push_back(InstalledPlugin::fromJson(item));
    } catch (const std::exception& e) {
      fail(e);
    }
  }
  co_return keep();
}

QCoro::Task<PluginRepository::Stored> PluginRepository::readLocked() {
  auto catalogueTask = loadCatalogue();
  const std::shared_ptr<const PluginCatalogue> catalogue = co_await std::move(catalogueTask);
  auto recordsTask = readRecords();
  std::vector<InstalledPlugin> records = co_await std::move(recordsTask);

  Stored stored;
  if (catalogue->plugins.empty()) {
    // Nothing loaded (no box, no listing): nothing is an orphan.
    stored.held = std::move(records);
    co_return stored;
  }
  std::size_t dropped = 0;
  for (InstalledPlugin& record : records) {
    if (catalogue->find(record.pluginId))
      stored.records.push_back(std::move(record));
    else if (catalogue->lists(record.pluginId))
      stored.held.push_back(std::move(record));
    else
      ++dropped;
  }
  if (dropped > 0) {
    reindexOrders(stored.records);
    auto write = writeLocked(stored.records, stored.held);
    co_await std::move(write);
    info("Cleaned orphaned installed plugins");
  }
  for (const InstalledPlugin& record : stored.records)
    stored.details.push_back(PluginDetail{.plugin = *catalogue->find(record.pluginId), .installed = record});
  std::sort(stored.details.begin(), stored.details.end(),
            [](const PluginDetail& a, const PluginDetail& b) { return a.compareTo(b) < 0; });
  stored.records.clear();
  for (const PluginDetail& detail : stored.details) stored.records.push_back(*detail.installed);
  co_return stored;
}

QCoro::Task<void> PluginRepository::writeLocked(std::vector<InstalledPlugin> records, std::vector<InstalledPlugin> held) {
  if (unreadableText_) {
    const std::string text = *unreadableText_;
    unreadableText_.reset();
    const std::shared_ptr<const Liveness> live = live_;
    auto copy = storage_->write(kUnreadableInstalledPluginsKey, text);
    co_await std::move(copy);
    throwIfGone(*live);
  }
  // Kept records follow the shown ones, numbered on after them.
  std::int64_t next = 0;
  for (const InstalledPlugin& r : records) next = std::max<std::int64_t>(next, r.order + 1);
  for (InstalledPlugin& r : held) r = r.with(&InstalledPlugin::order, TruncatingInt(next++));
  Json list = Json::array();
  for (const InstalledPlugin& r : records) list.push_back(r.toJson());
  for (const InstalledPlugin& r : held) list.push_back(r.toJson());
  Json value = Json::object();
  value["plugins"] = std::move(list);
  const std::shared_ptr<const Liveness> live = live_;
  auto write = state::writeStoredJson(*storage_, kInstalledPluginsKey, std::move(value));
  co_await std::move(write);  // a failed write is the secure store's to report
  throwIfGone(*live);
  if (openPasses_ > 0) {
    records.insert(records.end(), held.begin(), held.end());
    passRecords_ = std::move(records);
  }
}

QCoro::Task<std::vector<PluginDetail>> PluginRepository::readInstalled() {
  auto guard = co_await lockWhileOpen();
  auto task = readLocked();
  Stored stored = co_await std::move(task);
  co_return std::move(stored.details);
}

void PluginRepository::reindexOrders(std::vector<InstalledPlugin>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const InstalledPlugin& a, const InstalledPlugin& b) { return a.order < b.order; });
  for (std::size_t i = 0; i < records.size(); ++i)
    records[i] = records[i].with(&InstalledPlugin::order, TruncatingInt(static_cast<std::int64_t>(i)));
}

std::int64_t PluginRepository::computeInsertOrder(const std::vector<InstalledPlugin>& records, const Plugin& plugin,
                                                  const std::vector<Plugin>& plugins) {
  if (records.empty()) return 0;
  std::vector<InstalledPlugin> sorted = records;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const InstalledPlugin& a, const InstalledPlugin& b) { return a.order < b.order; });
  const int placement = static_cast<int>(plugin.placement);
  std::int64_t largest = sorted.front().order;
  for (const InstalledPlugin& record : sorted) {
    const auto [otherPlacement, otherPriority] = rankOf(record.pluginId, plugins);
    const bool before = placement == otherPlacement ? plugin.priority < otherPriority : placement < otherPlacement;
    if (before) return record.order;
    largest = std::max<std::int64_t>(largest, record.order);
  }
  return largest + 1;
}

InstalledPlugin PluginRepository::newRecord(const std::string& pluginId, std::int64_t order) const {
  InstalledPlugin record;
  record.pluginId = pluginId;
  record.enabled = true;
  record.order = order;
  record.installedAt = state::IsoDateTime::fromQDateTime(clock_->currentDateTimeUtc().toLocalTime());
  return record;
}

QCoro::Task<void> PluginRepository::installLocked(std::string pluginId) {
  auto catalogueTask = loadCatalogue();
  const std::shared_ptr<const PluginCatalogue> catalogue = co_await std::move(catalogueTask);
  auto readTask = readLocked();
  Stored stored = co_await std::move(readTask);
  if (hasRecord(stored.records, pluginId)) co_return;
  const Plugin* plugin = catalogue->find(pluginId);
  if (!plugin) throw pluginNotFound(pluginId);
  const std::int64_t order = computeInsertOrder(stored.records, *plugin, catalogue->plugins);
  for (InstalledPlugin& record : stored.records)
    if (record.order >= order) record = record.with(&InstalledPlugin::order, TruncatingInt(record.order + 1));
  stored.records.push_back(newRecord(pluginId, order));
  reindexOrders(stored.records);
  auto write = writeLocked(std::move(stored.records), std::move(stored.held));
  co_await std::move(write);
}

QCoro::Task<void> PluginRepository::install(std::string pluginId) {
  auto guard = co_await lockWhileOpen();
  auto task = installLocked(std::move(pluginId));
  co_await std::move(task);
}

QCoro::Task<void> PluginRepository::uninstall(std::string pluginId) {
  auto guard = co_await lockWhileOpen();
  auto readTask = readLocked();
  Stored stored = co_await std::move(readTask);
  const auto isThis = [&](const InstalledPlugin& r) { return r.pluginId == pluginId; };
  std::erase_if(stored.records, isThis);
  std::erase_if(stored.held, isThis);
  reindexOrders(stored.records);
  auto write = writeLocked(std::move(stored.records), std::move(stored.held));
  co_await std::move(write);
}

QCoro::Task<void> PluginRepository::changeRecord(std::string pluginId,
                                                std::function<InstalledPlugin(const InstalledPlugin&)> change) {
  auto guard = co_await lockWhileOpen();
  auto readTask = readLocked();
  Stored stored = co_await std::move(readTask);
  const auto it = std::find_if(stored.records.begin(), stored.records.end(),
                               [&](const InstalledPlugin& r) { return r.pluginId == pluginId; });
  if (it == stored.records.end()) co_return;
  *it = change(*it);
  auto write = writeLocked(std::move(stored.records), std::move(stored.held));
  co_await std::move(write);
}

QCoro::Task<void> PluginRepository::setEnabled(std::string pluginId, bool enabled) {
  return changeRecord(std::move(pluginId),
                      [enabled](const InstalledPlugin& r) { return r.with(&InstalledPlugin::enabled, enabled); });
}

QCoro::Task<void> PluginRepository::setConfig(std::string pluginId, Map<std::string, OpenJson> config) {
  return changeRecord(std::move(pluginId), [config = std::move(config)](const InstalledPlugin& r) {
    return r.with(&InstalledPlugin::config, config);
  });
}

QCoro::Task<void> PluginRepository::reorder(std::vector<std::string> pluginIds) {
  auto guard = co_await lockWhileOpen();
  auto catalogueTask = loadCatalogue();
  const std::shared_ptr<const PluginCatalogue> catalogue = co_await std::move(catalogueTask);
  auto readTask = readLocked();
  Stored stored = co_await std::move(readTask);
  // A list made before the latest install or uninstall must neither drop nor
  // add plugins: unknown and uninstalled ids are passed over, and installed
  // plugins it lacks keep their places after the listed ones.
  std::vector<InstalledPlugin> ordered;
  const auto place = [&](const InstalledPlugin& record) {
    ordered.push_back(record.with(&InstalledPlugin::order, TruncatingInt(static_cast<std::int64_t>(ordered.size()))));
  };
  for (const std::string& id : pluginIds) {
    if (!catalogue->find(id) || hasRecord(ordered, id)) continue;
    const auto it = std::find_if(stored.records.begin(), stored.records.end(),
                                 [&](const InstalledPlugin& r) { return r.pluginId == id; });
    if (it != stored.records.end()) place(*it);
  }
  for (const InstalledPlugin& record : stored.records)
    if (!hasRecord(ordered, record.pluginId)) place(record);
  auto write = writeLocked(std::move(ordered), std::move(stored.held));
  co_await std::move(write);
}

QCoro::Task<std::set<std::string>> PluginRepository::readSeededIds() {
  const std::shared_ptr<const Liveness> live = live_;
  auto task = state::readStoredJson(*storage_, kSeededPluginIdsKey);
  const std::optional<Json> stored = co_await std::move(task);
  throwIfGone(*live);
  std::set<std::string> ids;
  if (!stored) co_return ids;
  try {
    const auto list = stored->find("pluginIds");
    if (list == stored->end() || list->is_null()) co_return ids;
    for (const std::string& id : records::ValueTraits<List<std::string>>::fromJson(*list)) ids.insert(id);
  } catch (const std::exception& e) {
    warn(std::string("Failed to parse seeded preinstalled plugin ids: ") + describe(e));
    ids.clear();
  }
  co_return ids;
}

QCoro::Task<void> PluginRepository::seedPreinstalled(std::function<bool(const Plugin&)> isCompatible) {
  auto guard = co_await lockWhileOpen();
  auto catalogueTask = loadCatalogue();
  const std::shared_ptr<const PluginCatalogue> catalogue = co_await std::move(catalogueTask);
  // Without a catalogue nothing can be told apart: the seeds stay as stored.
  if (catalogue->plugins.empty()) co_return;
  std::vector<std::string> candidates;
  for (const Plugin& plugin : catalogue->plugins)
    if (plugin.isPreinstalled && isCompatible(plugin)) candidates.push_back(plugin.id);
  auto readTask = readLocked();
  const Stored stored = co_await std::move(readTask);
  auto seededTask = readSeededIds();
  const std::set<std::string> seeded = co_await std::move(seededTask);

  int installed = 0;
  for (const std::string& id : candidates) {
    if (hasRecord(stored.records, id) || seeded.count(id)) continue;
    auto task = installLocked(id);
    co_await std::move(task);
    ++installed;
  }
  if (installed > 0) info("Seeded " + std::to_string(installed) + " preinstalled plugin(s)");

  // A seed whose plugin failed to load this time stays, so it does not come
  // back as a fresh install once its assets are readable again.
  std::set<std::string> next(candidates.begin(), candidates.end());
  for (const std::string& id : seeded)
    if (catalogue->unloadedIds.count(id)) next.insert(id);
  if (next == seeded) co_return;
  Json value = Json::object();
  value["pluginIds"] = Json(std::vector<std::string>(next.begin(), next.end()));
  auto write = state::writeStoredJson(*storage_, kSeededPluginIdsKey, std::move(value));
  co_await std::move(write);
}

QCoro::Task<void> PluginRepository::saveNormalizedLocked(std::vector<InstalledPlugin> records) {
  auto catalogueTask = loadCatalogue();
  const std::shared_ptr<const PluginCatalogue> catalogue = co_await std::move(catalogueTask);
  auto readTask = readLocked();
  Stored stored = co_await std::move(readTask);
  std::erase_if(records, [&](const InstalledPlugin& r) { return !catalogue->find(r.pluginId); });
  reindexOrders(records);
  auto write = writeLocked(std::move(records), std::move(stored.held));
  co_await std::move(write);
}

QCoro::Task<void> PluginRepository::saveNormalized(std::vector<InstalledPlugin> records) {
  auto guard = co_await lockWhileOpen();
  auto task = saveNormalizedLocked(std::move(records));
  co_await std::move(task);
}

}  // namespace qirvo::plugins
