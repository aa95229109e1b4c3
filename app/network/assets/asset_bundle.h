#pragma once
// The asset side that the geosite rule sets read: the built-in bundle, the
// managed-asset entries and the check of a cached copy against its entry.
// Only what the rule-set installation calls is declared here.
#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// The assets shipped with the application, by key ("assets/data/geosite/cn.mrs").
class AssetBundle {
 public:
  virtual ~AssetBundle() = default;
  // The whole asset; a key the bundle cannot serve throws, naming the key.
  virtual QByteArray load(const QString& key) const = 0;
};

class AssetUpdateClient {
 public:
  virtual ~AssetUpdateClient() = default;
  // None when the key is not a managed asset.
  virtual std::optional<ManagedAssetEntry> entryFor(const QString& key) const = 0;
  // The file is present with the entry's size and SHA-256.
  virtual QCoro::Task<bool> isCachedFileValid(QString file, ManagedAssetEntry entry) = 0;
};

}  // namespace qirvo::network
