#include "app/platform/package_info_client.h"

#include "app/platform/host_channel_clients.h"

namespace qirvo::platform {

QCoro::Task<QVariantMap> PackageInfoClient::getAll() const {
  const QVariant reply = co_await channel_.invoke(QString::fromLatin1("getAll"));
  if (reply.typeId() != QMetaType::QVariantMap) throw UnexpectedReplyError("getAll did not answer a map");
  co_return reply.toMap();
}

}  // namespace qirvo::platform
