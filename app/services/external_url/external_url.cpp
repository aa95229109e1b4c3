#include "app/services/external_url/external_url.h"

namespace qirvo::services {

bool isExternalWebUrl(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QCoro::Task<bool> canOpenExternalUrl(const platform::UrlLauncherClient& launcher, QUrl url) {
  if (!isExternalWebUrl(url)) co_return false;
  auto asked = launcher.canLaunch(url);
  co_return co_await asked;
}

QCoro::Task<bool> openExternalUrl(const platform::UrlLauncherClient& launcher, QUrl url) {
  if (!isExternalWebUrl(url))
    throw ExternalUrlRefusedError("Refused to open a URL that is not http or https: " +
                                  (url.scheme().isEmpty() ? std::string("(no scheme)") : url.scheme().toStdString() + ":"));
  auto asked = launcher.canLaunch(url);
  if (!co_await asked) co_return false;
  auto opened = launcher.launch(url);
  co_return co_await opened;
}

}  // namespace qirvo::services
