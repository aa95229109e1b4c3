#pragma once
// Brings the managed assets up to date for the next start: fetches the manifest
// matching the published digest, fills the content-addressed cache (copied from
// the built-in bundle when that matches, else downloaded; each file checked by
// size and SHA-256) and stores the manifest last. prepare() reads the cached
// and built-in manifests only, for the bundle of this start.
#include <QCoroTask>

#include <map>
#include <memory>
#include <optional>

#include "app/services/assets/manifest_loader.h"
#include "app/state/async/completer.h"

namespace qirvo::services {

class ManagedAssetBundle;

enum class AssetUpdatePhase { downloadingManifest, downloadingFiles, completed };

struct AssetUpdateProgress {
  AssetUpdatePhase phase = AssetUpdatePhase::downloadingManifest;
  std::optional<int> totalFiles;
  std::optional<int> completedFiles;
  std::optional<std::int64_t> receivedBytes;  // of the current file
  std::optional<std::int64_t> currentSize;
  bool operator==(const AssetUpdateProgress&) const = default;
};

class AssetUpdateClient final : public network::AssetUpdateClient,
                                public std::enable_shared_from_this<AssetUpdateClient> {
 public:
  // Throws std::invalid_argument when no decryptor is at hand.
  AssetUpdateClient(const QString& manifestUrl, AssetUpdateEnvironment env = {});
  ~AssetUpdateClient() override;

  // One update run; the active manifest afterwards. Concurrent calls share it.
  QCoro::Task<ManagedAssetManifest> initialize();
  // Once per client (again after a failure); no network.
  QCoro::Task<void> prepare();

  using ProgressListener = std::function<void(const AssetUpdateProgress&)>;
  // Events emitted while nobody listens are lost; none after dispose().
  int listenProgress(ProgressListener listener);
  void cancelProgress(int id);
  void dispose();

  std::filesystem::path cacheDir() const { return env_.cacheDir(); }
  void cleanupOrphanFiles(const ManagedAssetManifest& manifest);
  void discardCachedUpdate();
  // Removes what an earlier run's manifest write left beside the manifest when
  // the process ended before its commit.
  void removeLeftManifestTemporaries();

  // The lookups of the bundle; each throws the state error before prepare() finished.
  std::optional<ManagedAssetEntry> entryFor(const QString& key) const override;
  bool isBuiltInAssetCurrent(const ManagedAssetEntry& entry) const;
  std::filesystem::path cachedFileFor(const ManagedAssetEntry& entry) const;
  std::vector<ManagedAssetEntry> activeEntries() const;
  // A bundle over this client (which must be owned by a shared_ptr).
  std::shared_ptr<ManagedAssetBundle> bundle() const;

  ManifestLoader& loader() { return loader_; }
  const AssetUpdateEnvironment& environment() const { return env_; }

 private:
  QCoro::Task<ManagedAssetManifest> runUpdate();
  // The copies and downloads of a run's plan, in order.
  QCoro::Task<void> fillCache(const std::vector<ManagedAssetEntry>& copies, const std::vector<ManagedAssetEntry>& downloads,
                              const std::vector<QUrl>& urls);
  QCoro::Task<void> runPrepare();
  void emitProgress(const AssetUpdateProgress& progress);
  void requirePrepared() const;
  QCoro::Task<void> downloadWithRetry(ManagedAssetEntry entry, QUrl url, std::filesystem::path target,
                                      std::function<void(std::int64_t, std::int64_t)> progress);
  QCoro::Task<void> downloadOnce(const ManagedAssetEntry& entry, const QUrl& url, const std::filesystem::path& target,
                                 const std::function<void(std::int64_t, std::int64_t)>& progress);

  QUrl manifestUrl_;
  AssetUpdateEnvironment env_;
  ManifestLoader loader_;
  std::map<int, ProgressListener> listeners_;
  int nextListener_ = 0;
  bool closed_ = false;
  std::optional<async::Completer<ManagedAssetManifest>> running_;
  std::optional<async::Completer<void>> preparing_;
  bool prepared_ = false;
  std::map<std::string, ManagedAssetEntry> active_;
  std::map<std::string, ManagedAssetEntry> builtInEntries_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qirvo::services
