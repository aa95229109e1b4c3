/*
 * Wraps the two connectivity channels so that callers see ConnectionKinds instead of raw variants,
 * for the single query and for the stream alike.
 */
#include "app/network/connectivity/connectivity_client.h"

namespace qirvo::network {

ConnectivityClient::ConnectivityClient(platform::Messenger& messenger)
    : method_(messenger, platform::MessengerSide::App, QString::fromLatin1(kConnectivityMethodChannel)),
      status_(messenger, QString::fromLatin1(kConnectivityStatusChannel)) {}

QCoro::Task<ConnectionKinds> ConnectivityClient::check() const {
  const QVariant reply = co_await method_.invoke(QStringLiteral("check"));
  co_return connectionKindsFromVariant(reply);
}

platform::EventSubscription ConnectivityClient::listen(Callbacks callbacks) const {
  // The callback is copied into the handler, so it does not depend on the Callbacks object. Events
  // are dropped when changed is unset, and the end of the stream is not passed on.
  return status_.listen({.onEvent =
                             [changed = callbacks.changed](const QVariant& event) {
                               if (changed) changed(connectionKindsFromVariant(event));
                             },
                         .onError = callbacks.failed,
                         .onDone = {}});
}

}  // namespace qirvo::network
