#pragma once
// The host's path plugin: each look-up answers a directory, or null when the
// platform has none.
#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

#include "app/platform/messenger.h"
#include "app/platform/messenger_channels.h"

namespace qirvo::platform {

inline constexpr const char* kPathProviderChannel = "plugins.qirvo.org/path_provider";

class PathProviderClient {
 public:
  explicit PathProviderClient(Messenger& messenger)
      : channel_(messenger, MessengerSide::App, QString::fromLatin1(kPathProviderChannel)) {}
  static std::shared_ptr<PathProviderClient> of(Messenger& messenger) {
    return messenger.attachment<PathProviderClient>();
  }

  // `method` is one of "getApplicationSupportDirectory", "getTemporaryDirectory",
  // "getApplicationCacheDirectory", "getDownloadsDirectory".
  QCoro::Task<std::optional<QString>> directory(QString method) const;

 private:
  MethodChannel channel_;
};

}  // namespace qirvo::platform
