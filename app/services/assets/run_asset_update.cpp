/*
 * Performs one update from start to finish and reduces it to a result code. A disabled run or
 * blank URL returns before the lock, so it does not wait for a run in progress. Otherwise the run
 * notes the manifests present, lets the client initialize, and compares the active manifest with
 * them. The client is cancelled and disposed while the lock is still held, so the next run starts
 * after that cleanup.
 */
#include "app/services/assets/run_asset_update.h"

#include "app/state/async/async_lock.h"

namespace qirvo::services {

namespace {

// Runs never overlap anywhere in the process; the lock hands over in arrival order.
async::AsyncLock& updateLock() {
  static async::AsyncLock lock;
  return lock;
}

std::string canonical(const ManagedAssetManifest& m) { return m.toJson().dump(); }

}  // namespace

QCoro::Task<AssetUpdateCheckResult> runAssetUpdate(AssetUpdateClientFactory factory, bool enabled, QString manifestUrl,
                                                   std::function<void(const AssetUpdateProgress&)> onProgress) {
  const QString url = manifestUrl.trimmed();
  if (!enabled || url.isEmpty()) co_return AssetUpdateCheckResult::notAvailable;
  auto guard = co_await updateLock().lock();
  std::shared_ptr<AssetUpdateClient> client;
  int listener = -1;
  AssetUpdateCheckResult result = AssetUpdateCheckResult::failed;
  // Starts with the default sink so that a failing factory can still be logged; the client's own
  // sink takes over once there is a client.
  AssetLogSink log = defaultAssetLogSink();
  try {
    client = factory(url);
    log = client->environment().log;
    bool wroteFiles = false;
    listener = client->listenProgress([&wroteFiles, onProgress](const AssetUpdateProgress& p) {
      if (p.phase == AssetUpdatePhase::downloadingFiles) wroteFiles = true;
      if (onProgress) onProgress(p);
    });
    std::vector<std::string> previous;
    // A manifest that cannot be loaded is left out rather than ending the run. The loads must
    // precede initialize, so the comparison is with the state before the update.
    auto remember = [&](auto load) {
      try {
        if (auto m = load()) previous.push_back(canonical(*m));
      } catch (...) {
      }
    };
    remember([&] { return client->loader().loadCached(); });
    remember([&] { return std::optional(client->loader().loadBuiltIn()); });
    if (previous.empty()) remember([&] { return std::optional(client->loader().loadBestAvailableManifest()); });
    auto run = client->initialize();
    const ManagedAssetManifest active = co_await run;
    const std::string now = canonical(active);
    const bool same = std::find(previous.begin(), previous.end(), now) != previous.end();
    // With A cached and B built in, an active A or B is upToDate and C is updated. Entering the
    // file download phase gives updated even when the manifest is unchanged. An empty list matches
    // nothing and also gives updated.
    result = wroteFiles || !same ? AssetUpdateCheckResult::updated : AssetUpdateCheckResult::upToDate;
    log(AssetLogLevel::info, "ASSET_UPDATE",
        result == AssetUpdateCheckResult::updated ? "Downloaded updated assets for next startup"
                                                  : "Assets already up to date for next startup");
  } catch (const std::exception& e) {
    log(AssetLogLevel::warning, "ASSET_UPDATE", QStringLiteral("Asset update failed: ") + e.what());
    result = AssetUpdateCheckResult::failed;
  }
  if (client) {
    client->cancelProgress(listener);
    client->dispose();
  }
  co_return result;
}

}  // namespace qirvo::services
