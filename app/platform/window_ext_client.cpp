#include "app/platform/window_ext_client.h"

namespace qirvo::platform {

QCoro::Task<void> WindowExtClient::syncTerminateHandler(bool enabled) const {
  QVariantMap arguments;
  arguments.insert(QString::fromLatin1("enabled"), enabled);
  co_await channel_.invoke(QString::fromLatin1("syncTerminateHandler"), arguments);
}

EventSubscription WindowExtClient::listen(std::function<void(const QString& event)> onEvent) const {
  EventCallbacks callbacks;
  callbacks.onEvent = [onEvent](const QVariant& event) {
    onEvent(event.typeId() == QMetaType::QVariantMap ? event.toMap().value(QStringLiteral("eventName")).toString()
                                                     : event.toString());
  };
  return events_.listen(std::move(callbacks));
}

}  // namespace qirvo::platform
