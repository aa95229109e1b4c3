#pragma once
// The host's side of the engine's messenger, keeping the names of the channels the
// host and its plugins opened.
#include <QStringList>
#include <memory>

#include "app/platform/messenger.h"

namespace qirvo::host {

using platform::ChannelError;
using platform::EventSink;
using platform::MethodCall;
using platform::MethodCallHandler;
using platform::MethodReply;
using platform::MethodResult;
using platform::StreamHandler;

class HostChannels {
 public:
  explicit HostChannels(platform::Messenger& messenger) : messenger_(messenger) {}

  platform::Messenger& messenger() { return messenger_; }
  void setMethodCallHandler(const QString& channel, MethodCallHandler handler);
  void setStreamHandler(const QString& channel, std::shared_ptr<StreamHandler> handler);
  // In the order they were opened.
  const QStringList& channelNames() const { return names_; }
  // For a channel whose owner registers its handler on the messenger itself.
  void note(const QString& channel);

 private:
  platform::Messenger& messenger_;
  QStringList names_;
};

}  // namespace qirvo::host
