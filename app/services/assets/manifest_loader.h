#pragma once
// Obtains the sealed manifest from its three sources: the built-in copy, the
// copy cached by the last update, and the remote one, chosen by the digest
// published beside it.
#include <QCoroTask>

#include <memory>
#include <mutex>
#include <optional>

#include "app/services/assets/asset_update_settings.h"
#include "app/services/assets/managed_asset_manifest.h"

namespace qirvo::services {

enum class AssetUpdateManifestPayloadSource { bundled, cached, downloaded };

struct LoadedManifest {
  ManagedAssetManifest manifest;
  QByteArray raw;  // the sealed bytes as stored and served
  AssetUpdateManifestPayloadSource source = AssetUpdateManifestPayloadSource::bundled;
};

inline constexpr const char* kCachedManifestName = "manifest.json.enc";

class ManifestLoader {
 public:
  // env complete (completeAssetUpdateEnvironment)
  ManifestLoader(QUrl manifestUrl, AssetUpdateEnvironment env);

  ManagedAssetManifest decodeManifest(const QByteArray& sealed) const;
  ManagedAssetManifest loadBuiltIn() const;
  std::optional<ManagedAssetManifest> loadCached() const;
  ManagedAssetManifest loadBestAvailableManifest() const;

  QCoro::Task<std::string> fetchManifestSha256();
  QCoro::Task<QByteArray> downloadManifest();
  QCoro::Task<LoadedManifest> fetchLatest();

  std::filesystem::path cachedManifestFile() const { return env_.cacheDir() / kCachedManifestName; }

 private:
  QByteArray builtInBytes() const;
  VuvaDarService& transport() const;

  // The built-in copy is part of the application: opened once, on first use
  // (from the event loop or a pool thread), shared by copies of this loader.
  struct BuiltInManifest {
    std::mutex mutex;
    std::optional<ManagedAssetManifest> manifest;
  };

  QUrl manifestUrl_;
  AssetUpdateEnvironment env_;
  std::shared_ptr<BuiltInManifest> builtIn_ = std::make_shared<BuiltInManifest>();
};

// File-system failures (ours and the standard library's).
bool isFileSystemError(std::exception_ptr error);
// Deletes a file, ignoring failures.
void removeQuietly(const std::filesystem::path& file);

}  // namespace qirvo::services
