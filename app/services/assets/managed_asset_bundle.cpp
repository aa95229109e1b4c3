#include "app/services/assets/managed_asset_bundle.h"

#include <QFile>

#include <stdexcept>

#include "app/platform/durable_file.h"
#include "app/services/assets/asset_update_client.h"
#include "app/shell/sensitive/sensitive_value.h"

namespace qirvo::services {

namespace fs = std::filesystem;

ManagedAssetBundle::ManagedAssetBundle(std::shared_ptr<const AssetUpdateClient> client,
                                       std::shared_ptr<const network::AssetBundle> builtIn)
    : client_(std::move(client)), builtIn_(std::move(builtIn)) {}

QByteArray ManagedAssetBundle::load(const QString& key) const {
  if (key == QLatin1String(network::kAssetManifestKey)) {
    std::call_once(manifestOnce_, [this] {
      std::vector<QString> keys;
      for (const auto& e : client_->activeEntries()) keys.push_back(QString::fromStdString(e.path));
      manifest_ = network::encodeAssetManifest(std::move(keys));
    });
    return manifest_;
  }
  const auto entry = client_->entryFor(key);
  if (!entry)
    throw std::runtime_error("Unmanaged asset: " + key.toStdString() +
                             " (not present in the active asset_update manifest). Load it through another asset "
                             "bundle, such as the built-in one.");
  const fs::path cached = client_->cachedFileFor(*entry);
  std::error_code ec;
  if (fs::exists(cached, ec)) {
    const auto length = fs::file_size(cached, ec);
    bool valid = false;
    if (!ec && static_cast<std::int64_t>(length) == entry->size) {
      try {
        valid = platform::sha256OfFile(cached, *client_->environment().files) == entry->sha256;
      } catch (const std::exception&) {
      }
    }
    if (valid) {
      QFile file(QString::fromStdString(cached.string()));
      if (file.open(QIODevice::ReadOnly)) {
        QByteArray bytes = file.readAll();
        if (bytes.size() == entry->size) return bytes;
      }
    }
    removeQuietly(cached);
  }
  if (client_->isBuiltInAssetCurrent(*entry)) return builtIn_->load(key);
  throw std::runtime_error("Missing or invalid managed asset: " + key.toStdString() +
                           " (not found in cache and bundled asset does not match the active manifest)");
}

QCoro::Task<void> configureUpdatableAssets(network::UpdatableAssets& slot, std::shared_ptr<const network::AssetBundle> builtIn,
                                           bool enabled, QString manifestUrl, AssetUpdateClientFactory factory) {
  const AssetLogSink log = defaultAssetLogSink();
  if (slot.configured()) {
    log(AssetLogLevel::info, "ASSET_UPDATE", "Asset bundle already fixed for this startup, ignoring reconfiguration");
    co_return;
  }
  if (!enabled) {
    slot.configure(builtIn);
    log(AssetLogLevel::info, "ASSET_UPDATE", "Asset update disabled");
    co_return;
  }
  std::shared_ptr<AssetUpdateClient> client;
  try {
    const QString url = manifestUrl.trimmed();
    client = factory(url);
    auto prepared = client->prepare();
    co_await prepared;
    auto bundle = client->bundle();
    if (slot.configured()) {
      client->dispose();
      co_return;
    }
    slot.configure(bundle, client);
    client->environment().log(AssetLogLevel::info, "ASSET_UPDATE", "Using updateable assets");
    client->environment().log(AssetLogLevel::info, "ASSET_UPDATE", "Using url: " + shell::SensitiveValue(url).toString());
  } catch (const std::exception& e) {
    if (client) client->dispose();
    (client ? client->environment().log : log)(
        AssetLogLevel::warning, "ASSET_UPDATE",
        QStringLiteral("Failed to create updateable assets, keeping current bundle: ") + e.what());
  }
}

QCoro::Task<void> configureUpdatableAssetsAtStartup(network::UpdatableAssets& slot,
                                                    std::shared_ptr<const network::AssetBundle> builtIn,
                                                    AssetUpdateClientFactory factory, bool enabled, QString manifestUrl) {
  auto first = configureUpdatableAssets(slot, builtIn, enabled, manifestUrl, factory);
  co_await first;
  if (slot.configured()) co_return;
  defaultAssetLogSink()(AssetLogLevel::warning, "ASSET_UPDATE",
                        "Asset update bundle unavailable, falling back to bundled assets for startup");
  auto fallback = configureUpdatableAssets(slot, builtIn, false, manifestUrl, factory);
  co_await fallback;
}

}  // namespace qirvo::services
