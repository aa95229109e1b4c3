#include "host/lib/channels/host_channels.h"

namespace qirvo::host {

void HostChannels::note(const QString& channel) {
  if (!names_.contains(channel)) names_ << channel;
}

void HostChannels::setMethodCallHandler(const QString& channel, MethodCallHandler handler) {
  note(channel);
  messenger_.setMethodCallHandler(platform::MessengerSide::Host, channel, std::move(handler));
}

void HostChannels::setStreamHandler(const QString& channel, std::shared_ptr<StreamHandler> handler) {
  note(channel);
  messenger_.setStreamHandler(channel, std::move(handler));
}

}  // namespace qirvo::host
