#include "app/platform/url_launcher_client.h"

#include "app/platform/host_channel_clients.h"

namespace qirvo::platform {

QCoro::Task<bool> UrlLauncherClient::canLaunch(QUrl url) const { return call(QStringLiteral("canLaunch"), std::move(url)); }

QCoro::Task<bool> UrlLauncherClient::launch(QUrl url) const { return call(QStringLiteral("launch"), std::move(url)); }

QCoro::Task<bool> UrlLauncherClient::call(QString method, QUrl url) const {
  const QVariantMap arguments{{QStringLiteral("url"), url.toString(QUrl::FullyEncoded)}};
  auto invoked = channel_.invoke(method, arguments);
  const QVariant reply = co_await invoked;
  if (reply.typeId() != QMetaType::Bool) throw UnexpectedReplyError(method.toStdString() + " did not answer a bool");
  co_return reply.toBool();
}

}  // namespace qirvo::platform
