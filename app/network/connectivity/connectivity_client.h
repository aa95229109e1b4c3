#pragma once
// The typed client of the host's connectivity channels: "check" on
// plugins.qirvo.org/connectivity for the current kinds, and the stream on
// plugins.qirvo.org/connectivity_status for every change.
#include <QCoroTask>

#include <functional>
#include <memory>

#include "app/network/connectivity/connection_kind.h"
#include "app/platform/messenger.h"
#include "app/platform/messenger_channels.h"

namespace qirvo::network {

inline constexpr const char* kConnectivityMethodChannel = "plugins.qirvo.org/connectivity";
inline constexpr const char* kConnectivityStatusChannel = "plugins.qirvo.org/connectivity_status";

class ConnectivityClient {
 public:
  struct Callbacks {
    std::function<void(const ConnectionKinds&)> changed;
    std::function<void(const platform::ChannelError&)> failed;  // the stream goes on
  };

  explicit ConnectivityClient(platform::Messenger& messenger);
  static std::shared_ptr<ConnectivityClient> of(platform::Messenger& messenger) {
    return messenger.attachment<ConnectivityClient>();
  }

  QCoro::Task<ConnectionKinds> check() const;
  // Listening lasts as long as the subscription.
  platform::EventSubscription listen(Callbacks callbacks) const;

 private:
  platform::MethodChannel method_;
  platform::EventChannel status_;
};

}  // namespace qirvo::network
