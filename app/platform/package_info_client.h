#pragma once
// The host's package-information plugin: "getAll" answers the running
// application's record as a map of texts.
#include <QCoroTask>
#include <QVariantMap>

#include <memory>

#include "app/platform/messenger.h"
#include "app/platform/messenger_channels.h"

namespace qirvo::platform {

inline constexpr const char* kPackageInfoChannel = "plugins.qirvo.org/package_info";

class PackageInfoClient {
 public:
  explicit PackageInfoClient(Messenger& messenger)
      : channel_(messenger, MessengerSide::App, QString::fromLatin1(kPackageInfoChannel)) {}
  static std::shared_ptr<PackageInfoClient> of(Messenger& messenger) { return messenger.attachment<PackageInfoClient>(); }

  // Throws UnexpectedReplyError (host_channel_clients.h) when the reply is no map.
  QCoro::Task<QVariantMap> getAll() const;

 private:
  MethodChannel channel_;
};

}  // namespace qirvo::platform
