#pragma once
// Typed clients of the host's other channels (the secure store has its own,
// secure_storage_client.h): the login item and the network-change events.
//
//   auto login = LaunchAtStartupClient::of(messenger);
//   if (co_await login->isEnabled() != wanted) co_await login->setEnabled(wanted);
//
//   auto sub = NetworkChangeClient::of(messenger)->listen({.changed = [] { ... },
//                                                          .failed = [](const ChannelError&) { ... }});
#include <QCoroTask>

#include <functional>
#include <memory>

#include "app/platform/messenger.h"
#include "app/platform/messenger_channels.h"

namespace qirvo::platform {

inline constexpr const char* kLaunchAtStartupChannel = "launch_at_startup";
inline constexpr const char* kNetworkChangeChannel = "org.qirvo.vpn/network";

// Thrown when the host answers the login-item state with something that is not
// a truth value (a null reply included).
class UnexpectedReplyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LaunchAtStartupClient {
 public:
  explicit LaunchAtStartupClient(Messenger& messenger)
      : channel_(messenger, MessengerSide::App, QString::fromLatin1(kLaunchAtStartupChannel)) {}
  static std::shared_ptr<LaunchAtStartupClient> of(Messenger& messenger) {
    return messenger.attachment<LaunchAtStartupClient>();
  }

  // "launchAtStartupIsEnabled"; a reply that is not a truth value throws UnexpectedReplyError.
  QCoro::Task<bool> isEnabled() const;
  // "launchAtStartupSetEnabled" with {"setEnabledValue": enabled}.
  QCoro::Task<void> setEnabled(bool enabled) const;

 private:
  MethodChannel channel_;
};

class NetworkChangeClient {
 public:
  struct Callbacks {
    std::function<void()> changed;                          // every event, whatever its value
    std::function<void(const ChannelError& error)> failed;  // an error event; the stream goes on
  };

  explicit NetworkChangeClient(Messenger& messenger)
      : channel_(messenger, QString::fromLatin1(kNetworkChangeChannel)) {}
  static std::shared_ptr<NetworkChangeClient> of(Messenger& messenger) {
    return messenger.attachment<NetworkChangeClient>();
  }

  // Listening lasts as long as the subscription.
  EventSubscription listen(Callbacks callbacks) const;

 private:
  EventChannel channel_;
};

}  // namespace qirvo::platform
