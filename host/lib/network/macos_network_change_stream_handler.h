#pragma once
// The event channel "org.qirvo.vpn/network": one event true per network change
// while the application listens.
#include <QObject>
#include <QPointer>
#include <memory>

#include "host/lib/channels/host_channels.h"
#include "host/lib/network/network_change_watch.h"

namespace qirvo::host {

inline constexpr const char* kNetworkChangeChannel = "org.qirvo.vpn/network";

class MacOSNetworkChangeStreamHandler final : public QObject, public StreamHandler {
  Q_OBJECT
 public:
  explicit MacOSNetworkChangeStreamHandler(NetworkChangeWatchFactory watchFactory);

  std::optional<ChannelError> onListen(const QVariant& arguments, EventSink sink) override;
  std::optional<ChannelError> onCancel(const QVariant& arguments) override;

  bool isWatching() const { return watch_ != nullptr; }

 private:
  void notificationArrived();

  NetworkChangeWatchFactory watchFactory_;
  std::optional<EventSink> eventSink_;
  std::unique_ptr<NetworkChangeWatch> watch_;
};

// Holder of the one stream handler of the process, created on first use.
class MacOSNetworkChangeChannel {
 public:
  static std::shared_ptr<MacOSNetworkChangeStreamHandler> streamHandler();
  // Opens the event channel with the process's handler.
  static void open(HostChannels& channels);
};

}  // namespace qirvo::host
