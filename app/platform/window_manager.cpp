#include "app/platform/window_manager.h"

#include "app/platform/host_channel_clients.h"

namespace qirvo::platform {

namespace {

QVariantMap sizeArguments(QSizeF size) {
  return {{QStringLiteral("width"), size.width()}, {QStringLiteral("height"), size.height()}};
}

}  // namespace

QCoro::Task<void> WindowManagerClient::call(QString method, QVariant arguments) {
  co_await channel_.invoke(method, arguments);
}

QCoro::Task<bool> WindowManagerClient::ask(QString method) {
  const QVariant reply = co_await channel_.invoke(method);
  if (reply.typeId() != QMetaType::Bool) throw UnexpectedReplyError(method.toStdString() + " did not answer a truth value");
  co_return reply.toBool();
}

QCoro::Task<void> WindowManagerClient::ensureInitialized() { return call(QStringLiteral("ensureInitialized")); }

QCoro::Task<void> WindowManagerClient::waitUntilReadyToShow(WindowOptions options) {
  QVariantMap args = sizeArguments(options.size);
  args.insert(QStringLiteral("minimumWidth"), options.minimumSize.width());
  args.insert(QStringLiteral("minimumHeight"), options.minimumSize.height());
  return call(QStringLiteral("waitUntilReadyToShow"), args);
}

QCoro::Task<void> WindowManagerClient::setTitleBarHidden(bool windowButtonsVisible) {
  return call(QStringLiteral("setTitleBarStyle"), QVariantMap{{QStringLiteral("titleBarStyle"), QStringLiteral("hidden")},
                                                              {QStringLiteral("windowButtonVisibility"), windowButtonsVisible}});
}

QCoro::Task<bool> WindowManagerClient::isFullScreen() { return ask(QStringLiteral("isFullScreen")); }

QCoro::Task<void> WindowManagerClient::setFullScreen(bool fullScreen) {
  return call(QStringLiteral("setFullScreen"), QVariantMap{{QStringLiteral("isFullScreen"), fullScreen}});
}

QCoro::Task<bool> WindowManagerClient::isMaximized() { return ask(QStringLiteral("isMaximized")); }
QCoro::Task<void> WindowManagerClient::unmaximize() { return call(QStringLiteral("unmaximize")); }
QCoro::Task<bool> WindowManagerClient::isMinimized() { return ask(QStringLiteral("isMinimized")); }
QCoro::Task<void> WindowManagerClient::restore() { return call(QStringLiteral("restore")); }

QCoro::Task<void> WindowManagerClient::setSize(QSizeF size) {
  QVariantMap args = sizeArguments(size);
  args.insert(QStringLiteral("animate"), false);
  return call(QStringLiteral("setSize"), args);
}

QCoro::Task<void> WindowManagerClient::setMinimumSize(QSizeF size) {
  return call(QStringLiteral("setMinimumSize"), sizeArguments(size));
}

QCoro::Task<void> WindowManagerClient::setPreventClose(bool prevent) {
  return call(QStringLiteral("setPreventClose"), QVariantMap{{QStringLiteral("isPreventClose"), prevent}});
}

QCoro::Task<void> WindowManagerClient::show() { return call(QStringLiteral("show")); }
QCoro::Task<void> WindowManagerClient::hide() { return call(QStringLiteral("hide")); }
QCoro::Task<void> WindowManagerClient::focus() { return call(QStringLiteral("focus")); }

QCoro::Task<void> WindowManagerClient::setSkipTaskbar(bool skip) {
  return call(QStringLiteral("setSkipTaskbar"), QVariantMap{{QStringLiteral("isSkipTaskbar"), skip}});
}

QCoro::Task<bool> WindowManagerClient::isVisible() { return ask(QStringLiteral("isVisible")); }

QCoro::Task<QSizeF> WindowManagerClient::size() {
  const QVariantMap reply = (co_await channel_.invoke(QStringLiteral("getSize"))).toMap();
  co_return QSizeF(reply.value(QStringLiteral("width")).toDouble(), reply.value(QStringLiteral("height")).toDouble());
}

EventSubscription WindowManagerClient::listen(std::function<void(const QString& eventName)> onEvent) const {
  EventCallbacks callbacks;
  callbacks.onEvent = [onEvent](const QVariant& event) {
    onEvent(event.toMap().value(QStringLiteral("eventName")).toString());
  };
  return events_.listen(std::move(callbacks));
}

}  // namespace qirvo::platform
