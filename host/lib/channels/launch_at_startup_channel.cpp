#include "host/lib/channels/launch_at_startup_channel.h"

namespace qirvo::host {

void handleLaunchAtStartupCall(LoginItemFacility& loginItem, const MethodCall& call, const MethodReply& reply) {
  if (call.method == QStringLiteral("launchAtStartupIsEnabled")) {
    reply.success(QVariant(loginItem.isEnabled()));
    return;
  }
  if (call.method == QStringLiteral("launchAtStartupSetEnabled")) {
    // Only a map with a boolean under setEnabledValue changes the login item;
    // anything else is answered the same way and changes nothing.
    if (call.arguments.typeId() == QMetaType::QVariantMap) {
      const QVariant value = call.arguments.toMap().value(QStringLiteral("setEnabledValue"));
      // The facility's failure is not passed back: the next read tells the real state.
      if (value.typeId() == QMetaType::Bool) loginItem.setEnabled(value.toBool());
    }
    reply.success();
    return;
  }
  reply.notImplemented();
}

void openLaunchAtStartupChannel(HostChannels& channels, std::shared_ptr<LoginItemFacility> loginItem) {
  channels.setMethodCallHandler(QString::fromLatin1(kLaunchAtStartupChannel),
                                 [loginItem](const MethodCall& call, MethodReply reply) {
                                   handleLaunchAtStartupCall(*loginItem, call, reply);
                                 });
}

}  // namespace qirvo::host
