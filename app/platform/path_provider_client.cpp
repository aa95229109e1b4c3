#include "app/platform/path_provider_client.h"

namespace qirvo::platform {

QCoro::Task<std::optional<QString>> PathProviderClient::directory(QString method) const {
  const QVariant reply = co_await channel_.invoke(method);
  if (reply.isNull() || !reply.isValid()) co_return std::nullopt;
  co_return reply.toString();
}

}  // namespace qirvo::platform
