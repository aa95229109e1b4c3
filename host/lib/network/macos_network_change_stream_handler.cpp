#include "host/lib/network/macos_network_change_stream_handler.h"

#include <QMetaObject>

namespace qirvo::host {

MacOSNetworkChangeStreamHandler::MacOSNetworkChangeStreamHandler(NetworkChangeWatchFactory watchFactory)
    : watchFactory_(std::move(watchFactory)) {}

std::optional<ChannelError> MacOSNetworkChangeStreamHandler::onListen(const QVariant&, EventSink sink) {
  eventSink_ = sink;
  // A listen without a cancel in between must not leave the earlier watch running.
  watch_.reset();
  watch_ = watchFactory_ ? watchFactory_([this] { notificationArrived(); }) : nullptr;
  if (!watch_)
    return ChannelError{QStringLiteral("SCDynamicStoreUnavailable"), QStringLiteral("Unable to create SCDynamicStore"), {}};
  return std::nullopt;
}

std::optional<ChannelError> MacOSNetworkChangeStreamHandler::onCancel(const QVariant&) {
  eventSink_.reset();
  watch_.reset();
  return std::nullopt;
}

void MacOSNetworkChangeStreamHandler::notificationArrived() {
  // The sink is called from a queued task only; one cleared by a cancel in the
  // meantime drops the event.
  QPointer<MacOSNetworkChangeStreamHandler> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self && self->eventSink_) self->eventSink_->success(QVariant(true));
      },
      Qt::QueuedConnection);
}

std::shared_ptr<MacOSNetworkChangeStreamHandler> MacOSNetworkChangeChannel::streamHandler() {
  // Lives as long as the process: never destroyed, so no watch outlives Qt.
  static const std::shared_ptr<MacOSNetworkChangeStreamHandler> handler(
      new MacOSNetworkChangeStreamHandler(linuxNetworkChangeWatchFactory()), [](MacOSNetworkChangeStreamHandler*) {});
  return handler;
}

void MacOSNetworkChangeChannel::open(HostChannels& channels) {
  channels.setStreamHandler(QString::fromLatin1(kNetworkChangeChannel), streamHandler());
}

}  // namespace qirvo::host
