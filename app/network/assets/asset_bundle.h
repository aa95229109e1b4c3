#pragma once
// The asset side that the geo data and the geosite rule sets read: the bundle
// interface and its two built-in forms, the bundle's manifest of keys, the
// managed-asset entries, the check of a cached copy against its entry, and the
// set-once slot holding the bundle and update client of this start.
#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/file_operations.h"

namespace qirvo::network {

// A managed asset as the update manifest lists it.
struct ManagedAssetEntry {
  std::string path;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::int64_t size = 0;
  std::string url;
  std::vector<std::string> platforms;
  std::vector<std::string> flavors;
};

// The key under which every bundle serves the list of its own keys.
inline constexpr const char* kAssetManifestKey = "AssetManifest.bin";

// The assets shipped with the application, by key ("assets/data/geosite/cn.mrs").
class AssetBundle {
 public:
  virtual ~AssetBundle() = default;
  // The whole asset; a key the bundle cannot serve throws, naming the key.
  virtual QByteArray load(const QString& key) const = 0;
};

// The manifest text for these keys: compact JSON mapping each key, sorted, to
// [{"asset": key, "dpr": null}].
QByteArray encodeAssetManifest(std::vector<QString> keys);
// The keys of a bundle, read from its "AssetManifest.bin"; throws when the
// manifest cannot be loaded or is not of that form.
std::vector<QString> loadAssetManifest(const AssetBundle& bundle);

// The bundle over any directory: key "a/b" is <dir>/a/b.
class DirectoryAssetBundle final : public AssetBundle {
 public:
  explicit DirectoryAssetBundle(QString directory);
  QByteArray load(const QString& key) const override;
  // Every file under the directory, as keys, sorted.
  std::vector<QString> keys() const;

 private:
  QString directory_;
};

// The bundle compiled into the application: key "assets/data/x" is the Qt
// resource ":/assets/data/x".
class ResourceAssetBundle final : public AssetBundle {
 public:
  // Registers the built-in data resources (linked in by this call).
  ResourceAssetBundle();
  QByteArray load(const QString& key) const override;
  std::vector<QString> keys() const;
};

class AssetUpdateClient {
 public:
  virtual ~AssetUpdateClient() = default;
  // None when the key is not a managed asset; before the client's manifest is
  // ready, throws the state error of assetClientNotInitialized.
  virtual std::optional<ManagedAssetEntry> entryFor(const QString& key) const = 0;
  // The file is present with the entry's size and SHA-256 (cachedFileMatches).
  virtual QCoro::Task<bool> isCachedFileValid(QString file, ManagedAssetEntry entry);
};

// "AssetUpdateClient.initialize must be called first", a state::StateError.
[[noreturn]] void throwAssetClientNotInitialized();

// SHA-256 of the file as 64 lower-case hex digits, streamed on a worker thread,
// the answer delivered on the caller's event loop.
QCoro::Task<std::string> sha256OfFile(std::filesystem::path file,
                                      platform::FileOperations& files = platform::systemFileOperations());
// False when the file is absent or its size differs from the entry's (then it
// is never hashed); else whether its SHA-256 is the entry's.
QCoro::Task<bool> cachedFileMatches(std::filesystem::path file, ManagedAssetEntry entry,
                                    platform::FileOperations& files = platform::systemFileOperations());

// The bundle of this start and its update client (none when updatable assets
// are off or failed to start), fixed once at start-up.
class UpdatableAssets {
 public:
  // Later calls are ignored: the bundle stays the one the start fixed.
  void configure(std::shared_ptr<const AssetBundle> bundle, std::shared_ptr<AssetUpdateClient> client = nullptr);
  bool configured() const { return bundle_ != nullptr; }
  // Throws the state error "updatableAssets requested before configureUpdatableAssets" when unset.
  const std::shared_ptr<const AssetBundle>& bundle() const;
  // None when unset or when no client is active.
  const std::shared_ptr<AssetUpdateClient>& activeClient() const { return client_; }

 private:
  std::shared_ptr<const AssetBundle> bundle_;
  std::shared_ptr<AssetUpdateClient> client_;
};

}  // namespace qirvo::network
