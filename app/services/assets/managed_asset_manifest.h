#pragma once
// The sealed manifest of the managed assets: its JSON form, the checks every
// member passes, the canonical text two manifests are compared by, and the
// rules for where an asset may come from.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/network/assets/asset_bundle.h"

namespace qirvo::services {

using network::ManagedAssetEntry;

// A manifest, digest or source that is not of the expected form.
class AssetFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A transfer that answered with a failure (the message is already redacted).
class AssetHttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ManagedAssetManifest {
  int schemaVersion = 1;
  QDateTime generatedAt;  // UTC
  std::optional<std::string> baseUrl;
  std::vector<ManagedAssetEntry> files;

  static ManagedAssetManifest fromJson(const nlohmann::ordered_json& json);
  void validate() const;
  // The canonical form: UTC time, each entry's URL under "url", empty lists left out.
  nlohmann::ordered_json toJson() const;
};

ManagedAssetEntry managedAssetEntryFromJson(const nlohmann::ordered_json& json);
nlohmann::ordered_json managedAssetEntryToJson(const ManagedAssetEntry& entry);

// Throws AssetFormatError unless the path is a plain relative path inside the asset root.
void checkManagedAssetPath(const std::string& path);
// Throws AssetFormatError unless the digest is 64 lower-case hex digits.
void checkManagedAssetSha256(const std::string& sha256);
// The body of a ".sha256" file: the digest alone (blanks around and case aside).
std::string parseManifestSha256(const QString& body);

// The entries that apply on this platform ("macos", or no platform named).
std::vector<ManagedAssetEntry> entriesForPlatform(const ManagedAssetManifest& manifest);

// Lower-case hex SHA-256 of bytes held in memory.
std::string sha256OfBytes(const QByteArray& bytes);

// Where assets may come from: https, or http to a loopback host when the test
// setting admits it. Throws AssetFormatError naming what the URL is for.
void checkAssetSource(const QUrl& url, bool allowLoopbackHttp, const std::string& what);

// The entry's URL: its own, else its path (each segment percent-encoded)
// resolved against the base (baseUrl, else the manifest's directory).
QUrl resolveAssetUrl(const ManagedAssetEntry& entry, const ManagedAssetManifest& manifest, const QUrl& manifestUrl);

}  // namespace qirvo::services
