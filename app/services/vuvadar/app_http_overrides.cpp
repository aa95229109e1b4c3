#include "app/services/vuvadar/app_http_overrides.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace qirvo::services {

AppHttpOverrides::AppHttpOverrides(ProxyFunction proxyFor)
    : proxyFor_(std::move(proxyFor)), owner_(QThread::currentThread()) {}

void AppHttpOverrides::install(ProxyFunction proxyFor) {
  QNetworkProxyFactory::setApplicationProxyFactory(new AppHttpOverrides(std::move(proxyFor)));
}

void AppHttpOverrides::uninstall() { QNetworkProxyFactory::setApplicationProxyFactory(nullptr); }

QString AppHttpOverrides::ask(const QUrl& url) const {
  if (!proxyFor_) return QStringLiteral("DIRECT");
  if (QThread::currentThread() == owner_) return proxyFor_(url);
  // The function reads the provider container, which only its own thread may touch.
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || app->thread() != owner_) return QStringLiteral("DIRECT");
  QString answer = QStringLiteral("DIRECT");
  QMetaObject::invokeMethod(
      app, [&] { answer = proxyFor_(url); }, Qt::BlockingQueuedConnection);
  return answer;
}

QList<QNetworkProxy> AppHttpOverrides::queryProxy(const QNetworkProxyQuery& query) {
  QUrl url = query.url();
  if (url.isEmpty() || url.host().isEmpty()) {
    url = QUrl();
    url.setScheme(query.protocolTag().isEmpty() ? QStringLiteral("tcp") : query.protocolTag());
    url.setHost(query.peerHostName());
    if (query.peerPort() > 0) url.setPort(query.peerPort());
  }
  return {toNetworkProxy(ask(url))};
}

QNetworkProxy AppHttpOverrides::toNetworkProxy(const QString& answer) {
  const QString text = answer.trimmed();
  if (text.isEmpty() || text.compare("DIRECT", Qt::CaseInsensitive) == 0) return QNetworkProxy(QNetworkProxy::NoProxy);
  const QUrl url(text.startsWith("PROXY ", Qt::CaseInsensitive) ? "http://" + text.mid(6).trimmed() : text);
  const QString scheme = url.scheme().toLower();
  const QNetworkProxy::ProxyType type = scheme == "socks5" || scheme == "socks5h" ? QNetworkProxy::Socks5Proxy
                                        : scheme == "http" || scheme == "https"   ? QNetworkProxy::HttpProxy
                                                                                  : QNetworkProxy::DefaultProxy;
  if (type == QNetworkProxy::DefaultProxy || url.host().isEmpty() || url.port() <= 0)
    return QNetworkProxy(QNetworkProxy::NoProxy);
  const QString host = url.host().compare("localhost", Qt::CaseInsensitive) == 0 ? QStringLiteral("127.0.0.1") : url.host();
  return QNetworkProxy(type, host, static_cast<quint16>(url.port()), url.userName(), url.password());
}

}  // namespace qirvo::services
