/*
 * Serves asset bytes by key, from a directory or from the compiled-in resources, and answers the
 * manifest key from a listing made at that moment, so no manifest file has to exist. Other keys
 * pass through containedKey before they become a path, and the file is then read whole. The cache
 * check compares size first and hashes on a pool thread only when the size fits, while the caller
 * awaits the result. UpdatableAssets holds the bundle and client of this start, and its configure
 * has to come before bundle().
 */
#include "app/network/assets/asset_bundle.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "app/network/assets/file_worker.h"
#include "app/platform/durable_file.h"
#include "app/state/provider/state_error.h"

// Q_INIT_RESOURCE names a symbol of the global namespace.
static void registerBuiltInAssets() { Q_INIT_RESOURCE(qirvo_asset_data); }

namespace qirvo::network {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwNotFound(const QString& key) { throw std::runtime_error("Asset not found: " + key.toStdString()); }

// A directory, a missing path and a failed open all end in the same error, which names the
// caller's key and not the path tried.
QByteArray readAsset(const QString& file, const QString& key) {
  QFile f(file);
  if (!QFileInfo(file).isFile() || !f.open(QIODevice::ReadOnly)) throwNotFound(key);
  return f.readAll();
}

// The key as a clean path inside its root, or none when it would leave it.
std::optional<QString> containedKey(const QString& key) {
  // Cleaning comes first so that the tests see where the key really ends up: "a/../b" becomes "b"
  // and is served, "a/../../b" becomes "../b" and is refused.
  const QString clean = QDir::cleanPath(key);
  if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String("..") ||
      clean.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(clean))
    return std::nullopt;
  return clean;
}

// The iterator promises no order, so the sort is what makes the listing repeatable. A root that
// does not exist gives an empty list.
std::vector<QString> keysUnder(const QString& root) {
  std::vector<QString> out;
  QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
  const QDir base(root);
  while (it.hasNext()) out.push_back(base.relativeFilePath(it.next()));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

QByteArray encodeAssetManifest(std::vector<QString> keys) {
  std::sort(keys.begin(), keys.end());
  // An ordered_json object keeps insertion order, so the sort above decides the order of the text.
  // A duplicate key overwrites its own entry.
  nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
  for (const QString& key : keys) {
    const std::string k = key.toStdString();
    manifest[k] = nlohmann::ordered_json::array({{{"asset", k}, {"dpr", nullptr}}});
  }
  return QByteArray::fromStdString(manifest.dump());
}

std::vector<QString> loadAssetManifest(const AssetBundle& bundle) {
  const QByteArray text = bundle.load(QString::fromUtf8(kAssetManifestKey));
  // With exceptions off, malformed text parses to a discarded value, which is not an object
  // either, so bad JSON and a non-map share one error.
  const auto manifest = nlohmann::json::parse(text.toStdString(), nullptr, false);
  if (!manifest.is_object()) throw std::runtime_error(std::string(kAssetManifestKey) + " is not a map of assets");
  std::vector<QString> keys;
  for (const auto& [key, variants] : manifest.items()) keys.push_back(QString::fromStdString(key));
  return keys;
}

DirectoryAssetBundle::DirectoryAssetBundle(QString directory) : directory_(std::move(directory)) {}

QByteArray DirectoryAssetBundle::load(const QString& key) const {
  // Tested ahead of the path check, so a real file of this name in the directory is not read
  // through load.
  if (key == QLatin1String(kAssetManifestKey)) return encodeAssetManifest(keys());
  // A key names a file inside the directory only: no way out of it.
  const auto clean = containedKey(key);
  if (!clean) throwNotFound(key);
  return readAsset(directory_ + QLatin1Char('/') + *clean, key);
}

std::vector<QString> DirectoryAssetBundle::keys() const { return keysUnder(directory_); }

ResourceAssetBundle::ResourceAssetBundle() { registerBuiltInAssets(); }

QByteArray ResourceAssetBundle::load(const QString& key) const {
  if (key == QLatin1String(kAssetManifestKey)) return encodeAssetManifest(keys());
  // Only the assets: the application's other resources are not served.
  const auto clean = containedKey(key);
  // The prefix is tested on the cleaned key: "assets/../icons/x" has become "icons/x" by now and
  // is refused.
  if (!clean || !clean->startsWith(QLatin1String("assets/"))) throwNotFound(key);
  return readAsset(QStringLiteral(":/") + *clean, key);
}

std::vector<QString> ResourceAssetBundle::keys() const {
  std::vector<QString> out;
  // The listing is relative to ":/assets", so the prefix goes back on to make each result a key
  // that load accepts.
  for (const QString& k : keysUnder(QStringLiteral(":/assets"))) out.push_back(QStringLiteral("assets/") + k);
  return out;
}

void throwAssetClientNotInitialized() {
  throw state::StateError("AssetUpdateClient.initialize must be called first");
}

QCoro::Task<bool> AssetUpdateClient::isCachedFileValid(QString file, ManagedAssetEntry entry) {
  auto matches = cachedFileMatches(file.toStdString(), std::move(entry));
  co_return co_await matches;
}

// The job copies the path but only refers to files, which must therefore outlive the await. An
// exception thrown while hashing is rethrown to the awaiting caller.
QCoro::Task<std::string> sha256OfFile(fs::path file, platform::FileOperations& files) {
  auto hashed = runOnPool(*QThreadPool::globalInstance(), [file, &files] { return platform::sha256OfFile(file, files); });
  co_return co_await hashed;
}

QCoro::Task<bool> cachedFileMatches(fs::path file, ManagedAssetEntry entry, platform::FileOperations& files) {
  std::error_code ec;
  if (!fs::exists(file, ec)) co_return false;
  const auto size = fs::file_size(file, ec);
  // A size that cannot be read, for example because the file vanished after the exists test,
  // counts as not valid and does not throw.
  if (ec || static_cast<std::int64_t>(size) != entry.size) co_return false;
  // The qualifier turns off argument-dependent lookup, which would also find
  // platform::sha256OfFile through the type of files.
  auto hashed = network::sha256OfFile(file, files);
  const std::string digest = co_await hashed;
  co_return digest == entry.sha256;
}

void UpdatableAssets::configure(std::shared_ptr<const AssetBundle> bundle, std::shared_ptr<AssetUpdateClient> client) {
  // A null bundle leaves the slot open and drops the client passed with it, so a later call can
  // still fix both.
  if (bundle_ || !bundle) return;
  bundle_ = std::move(bundle);
  client_ = std::move(client);
}

const std::shared_ptr<const AssetBundle>& UpdatableAssets::bundle() const {
  if (!bundle_) throw state::StateError("updatableAssets requested before configureUpdatableAssets");
  return bundle_;
}

}  // namespace qirvo::network
