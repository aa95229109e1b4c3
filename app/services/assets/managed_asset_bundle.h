#pragma once
// The bundle of a start with updatable assets: each name the active manifest
// lists is served from the verified cache file, or from the built-in copy when
// that is the one the manifest describes; every other name is refused.
// configureUpdatableAssets fixes the process's bundle once per start.
#include <QCoroTask>

#include <functional>
#include <memory>
#include <mutex>

#include "app/network/assets/asset_bundle.h"

namespace qirvo::services {

class AssetUpdateClient;

class ManagedAssetBundle final : public network::AssetBundle {
 public:
  ManagedAssetBundle(std::shared_ptr<const AssetUpdateClient> client, std::shared_ptr<const network::AssetBundle> builtIn);
  QByteArray load(const QString& key) const override;

 private:
  std::shared_ptr<const AssetUpdateClient> client_;
  std::shared_ptr<const network::AssetBundle> builtIn_;
  mutable std::once_flag manifestOnce_;
  mutable QByteArray manifest_;
};

using AssetUpdateClientFactory = std::function<std::shared_ptr<AssetUpdateClient>(const QString& manifestUrl)>;

// Fixes `slot` once: with a managed bundle when enabled and the client
// prepares, with the built-in bundle when disabled; a failed enabled attempt
// fixes nothing.
QCoro::Task<void> configureUpdatableAssets(network::UpdatableAssets& slot, std::shared_ptr<const network::AssetBundle> builtIn,
                                           bool enabled, QString manifestUrl, AssetUpdateClientFactory factory);
// The same, falling back to the built-in bundle when nothing was fixed.
QCoro::Task<void> configureUpdatableAssetsAtStartup(network::UpdatableAssets& slot,
                                                    std::shared_ptr<const network::AssetBundle> builtIn,
                                                    AssetUpdateClientFactory factory, bool enabled, QString manifestUrl);

}  // namespace qirvo::services
