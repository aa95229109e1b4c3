#pragma once
// What an asset update is given: its limits (one record, so tests shrink them
// on fake time), the transport, the built-in bundle, the cache and the log.
#include <QString>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/network/assets/asset_bundle.h"
#include "app/platform/file_operations.h"
#include "app/state/async/timer_factory.h"

namespace qirvo::shell {
class UnsafeBox;
}
namespace qirvo::services {

class VuvaDarService;

struct AssetUpdateLimits {
  // Each transfer, the app's wait and the library's own limit alike.
  std::chrono::milliseconds transferTimeout{std::chrono::seconds(300)};
  // How often a running download reports the length written so far.
  std::chrono::milliseconds progressInterval{200};
  // Pause after the first failed attempt; doubled after each further one.
  std::chrono::milliseconds retryBaseDelay{500};
  int downloadAttempts = 4;
  // Tests serve assets over plain http on loopback; releases never do.
  bool allowLoopbackHttp = false;
};

enum class AssetLogLevel { info, warning };
using AssetLogSink = std::function<void(AssetLogLevel, const QString& tag, const QString& message)>;
// The process-wide logger.
AssetLogSink defaultAssetLogSink();

inline constexpr const char* kBuiltInManifestAsset = "assets/asset_update/manifest.json.enc";

struct AssetUpdateEnvironment {
  std::shared_ptr<VuvaDarService> service;  // none: no transfer is possible
  std::shared_ptr<const network::AssetBundle> builtIn;
  QString builtInManifestAsset = QString::fromUtf8(kBuiltInManifestAsset);
  // Default: "asset_update" in the application support directory.
  std::function<std::filesystem::path()> cacheDir;
  std::shared_ptr<async::TimerFactory> timers;  // default: the system's
  AssetUpdateLimits limits;
  platform::FileOperations* files = nullptr;  // default: the system's
  AssetLogSink log;                           // default: the process-wide logger
  // Opens sealed manifests; default: the process-wide box.
  std::shared_ptr<const shell::UnsafeBox> decryptor;
};

// The environment with every default filled in.
AssetUpdateEnvironment completeAssetUpdateEnvironment(AssetUpdateEnvironment env);

}  // namespace qirvo::services
