#include "app/platform/host_channel_clients.h"

namespace qirvo::platform {

QCoro::Task<bool> LaunchAtStartupClient::isEnabled() const {
  auto call = channel_.invoke(QStringLiteral("launchAtStartupIsEnabled"));
  const QVariant v = co_await std::move(call);
  if (v.typeId() != QMetaType::Bool) throw UnexpectedReplyError("launchAtStartupIsEnabled gave no truth value");
  co_return v.toBool();
}

QCoro::Task<void> LaunchAtStartupClient::setEnabled(bool enabled) const {
  auto call = channel_.invoke(QStringLiteral("launchAtStartupSetEnabled"),
                              QVariantMap{{QStringLiteral("setEnabledValue"), enabled}});
  co_await std::move(call);
}

EventSubscription NetworkChangeClient::listen(Callbacks callbacks) const {
  return channel_.listen({.onEvent = [changed = callbacks.changed](const QVariant&) {
                            if (changed) changed();
                          },
                          .onError = callbacks.failed,
                          .onDone = {}});
}

}  // namespace qirvo::platform
