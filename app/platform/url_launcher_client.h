#pragma once
// The host's URL launcher: whether a URL has a handler, and handing it over.
#include <QCoroTask>
#include <QUrl>

#include <memory>

#include "app/platform/messenger.h"
#include "app/platform/messenger_channels.h"

namespace qirvo::platform {

inline constexpr const char* kUrlLauncherChannel = "plugins.qirvo.org/url_launcher";

class UrlLauncherClient {
 public:
  explicit UrlLauncherClient(Messenger& messenger)
      : channel_(messenger, MessengerSide::App, QString::fromLatin1(kUrlLauncherChannel)) {}
  static std::shared_ptr<UrlLauncherClient> of(Messenger& messenger) { return messenger.attachment<UrlLauncherClient>(); }

  // Channel errors are thrown; a reply that is no bool is UnexpectedReplyError.
  QCoro::Task<bool> canLaunch(QUrl url) const;
  QCoro::Task<bool> launch(QUrl url) const;

 private:
  QCoro::Task<bool> call(QString method, QUrl url) const;
  MethodChannel channel_;
};

}  // namespace qirvo::platform
