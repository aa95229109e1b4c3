#pragma once
// One update run for the resource-update triggers: serialised process-wide,
// its outcome as a result, never a failure.
#include <QCoroTask>

#include "app/services/assets/asset_update_client.h"
#include "app/services/assets/managed_asset_bundle.h"

namespace qirvo::services {

enum class AssetUpdateCheckResult { updated, upToDate, notAvailable, failed };

QCoro::Task<AssetUpdateCheckResult> runAssetUpdate(AssetUpdateClientFactory factory, bool enabled, QString manifestUrl,
                                                   std::function<void(const AssetUpdateProgress&)> onProgress);

}  // namespace qirvo::services
