#pragma once
// The process-wide override of how platform HTTP clients (QNetworkAccessManager,
// Qt's sockets) find their proxy: each question goes to a proxy function, so
// while the core runs they travel through its mixed port. Certificate
// verification stays Qt's default.
//
//   AppHttpOverrides::install(container.read(proxyResolverProvider));
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QThread>

#include "app/services/vuvadar/proxy_resolver_providers.h"

namespace qirvo::services {

class AppHttpOverrides final : public QNetworkProxyFactory {
 public:
  // The function is called on the thread that creates the override (the UI
  // thread, where the provider container lives); questions from other threads
  // wait for its answer there.
  explicit AppHttpOverrides(ProxyFunction proxyFor);

  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query = QNetworkProxyQuery()) override;

  // Makes a new override the application's proxy factory (Qt owns it).
  static void install(ProxyFunction proxyFor);
  // Back to Qt's default (no proxy); for tests.
  static void uninstall();

  // A proxy answer as Qt's proxy: "" and "DIRECT" (any case) are no proxy,
  // "PROXY host:port" an HTTP proxy, "http://", "socks5://" URLs those proxies.
  // "localhost" becomes 127.0.0.1: the core listens on IPv4 loopback only.
  static QNetworkProxy toNetworkProxy(const QString& answer);

 private:
  QString ask(const QUrl& url) const;

  ProxyFunction proxyFor_;
  QThread* owner_;
};

}  // namespace qirvo::services
