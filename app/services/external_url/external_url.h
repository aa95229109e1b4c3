#pragma once
// The one way the app opens a web address outside itself: http and https only,
// through the host's URL launcher. Any other scheme (file:, javascript:, custom
// handlers) is refused before the host sees it.
#include <QCoroTask>
#include <QUrl>

#include <stdexcept>

#include "app/platform/url_launcher_client.h"

namespace qirvo::services {

class ExternalUrlRefusedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool isExternalWebUrl(const QUrl& url);

// False for a refused scheme (without asking the host) or when the host has no handler.
QCoro::Task<bool> canOpenExternalUrl(const platform::UrlLauncherClient& launcher, QUrl url);
// Opens the URL when the host can; false when it cannot. A refused scheme throws
// ExternalUrlRefusedError; channel errors pass through. Callers log failures
// under their own tag.
QCoro::Task<bool> openExternalUrl(const platform::UrlLauncherClient& launcher, QUrl url);

}  // namespace qirvo::services
