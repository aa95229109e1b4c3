#pragma once
// The local listener of the system-browser login: the browser's login page
// calls http://127.0.0.1:<port>/login/api?nonce=...&token=... once the user
// has signed in; the listener checks the nonce, takes exactly one token, hands
// the login link to the login flow and answers the browser with the outcome.
// One listener at a time: every start replaces the previous one (new port,
// new nonce); a listener lives at most `lifetime`.
//
//   auto endpoint = co_await server.start();   // throws when nothing could be bound
//   QString url = addDesktopCallbackParams(loginUrl, endpoint.url, endpoint.nonce);
//   ...
//   co_await server.stop();
//
// The nonce and the token are secrets: no log line holds either.
#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QtHttpServer/QAbstractHttpServer>
#include <QtHttpServer/QHttpServerResponder>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/state/async/async_lock.h"
#include "app/state/async/timer_factory.h"
#include "app/state/provider/provider.h"

namespace qirvo::state {
class ProviderContainer;
}

namespace qirvo::account {

inline constexpr std::chrono::seconds kLoginCallbackLifetime{600};
inline constexpr const char* kLoginCallbackPath = "/login/api";

struct LoginCallbackEndpoint {
  QString url;  // "http://127.0.0.1:<port>/login/api"
  QString nonce;
  bool operator==(const LoginCallbackEndpoint&) const = default;
};

// What the login flow made of the link: a LoginFromUrlResultType name and its
// message, if any.
struct LoginCallbackOutcome {
  QString result;
  std::optional<QString> detail;
  bool operator==(const LoginCallbackOutcome&) const = default;
};

// An HTTP listener that hands every request over with its connection; a
// connection stays open between requests (keep-alive).
class LoginCallbackHttpServer final : public QAbstractHttpServer {
  Q_OBJECT
 public:
  struct Request {
    QByteArray method;      // "GET", "OPTIONS", ...
    QString path;           // as sent, percent escapes kept
    QString encodedQuery;   // as sent
    QPointer<QTcpSocket> connection;
    std::shared_ptr<QHttpServerResponder> responder;
  };
  using Handler = std::function<void(Request)>;

  explicit LoginCallbackHttpServer(QObject* parent = nullptr) : QAbstractHttpServer(parent) {}
  void setHandler(Handler handler) { handler_ = std::move(handler); }
  // The listening port; 0 when it listens nowhere.
  quint16 port() const;
  // No new connections; the open ones are cut.
  void closeForcibly();
  // No new connections; the open ones stay and are served until they end,
  // then the server deletes itself.
  void closeGracefully();

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

 private:
  void deleteWhenIdle();
  Handler handler_;
  bool retiring_ = false;
};

// The request as the listener's handling sees it; tests build these too.
using LoginCallbackRequest = LoginCallbackHttpServer::Request;

class DesktopLoginCallbackServer {
 public:
  using Callback = std::function<QCoro::Task<LoginCallbackOutcome>(QString loginLink)>;
  // Gives a listening server, or none / throws when nothing could be bound.
  using Bind = std::function<QCoro::Task<std::unique_ptr<LoginCallbackHttpServer>>()>;

  struct Options {
    std::chrono::milliseconds lifetime = kLoginCallbackLifetime;
    std::function<QString()> generateNonce = {};  // default: DesktopLoginCallbackServer::generateNonce
    Bind bind = {};                                // default: bindLoopbackListener
    std::shared_ptr<async::TimerFactory> timers = {};  // default: the system's
  };

  DesktopLoginCallbackServer(Callback callback, Options options);
  explicit DesktopLoginCallbackServer(Callback callback) : DesktopLoginCallbackServer(std::move(callback), Options{}) {}
  ~DesktopLoginCallbackServer();
  DesktopLoginCallbackServer(const DesktopLoginCallbackServer&) = delete;
  DesktopLoginCallbackServer& operator=(const DesktopLoginCallbackServer&) = delete;

  // Closes the current listener forcibly, then listens anew; throws
  // std::runtime_error("HTTP callback listener failed to start") when no
  // listener could be bound.
  QCoro::Task<LoginCallbackEndpoint> start();
  // Closes the current listener forcibly (an accepted login is no longer the
  // current one and finishes its response).
  QCoro::Task<void> stop();
  // Answers one request; completes once the response is written. Throws when
  // the response cannot be written.
  QCoro::Task<void> handleRequest(LoginCallbackRequest request);

  // 32 bytes of the system's secure random source, URL-safe Base64 without "=".
  static QString generateNonce();
  // Binds 127.0.0.1 on a port the system chooses; none when that fails.
  static QCoro::Task<std::unique_ptr<LoginCallbackHttpServer>> bindLoopbackListener();

  // For tests: whether a listener is current and accepts a login.
  bool listening() const;

  // What the listener's requests read and change. A listener that outlives
  // this object (one finishing an accepted login) holds it weakly.
  struct State;

 private:
  void closeListener();

  Options options_;
  async::AsyncLock lock_;
  std::shared_ptr<State> state_;
};

// Both present, of equal length and equal in every character; every
// character is compared, whatever the first difference.
bool nonceMatches(const std::optional<QString>& received, const std::optional<QString>& expected);

// The browser's login URL with "desktop_callback_url" and
// "desktop_callback_nonce" set (replaceQueryParams).
QString addDesktopCallbackParams(const QString& url, const QString& callbackUrl, const QString& nonce);

// The single listener of the app; its callback hands the link to
// deepLinkCoordinatorProvider's coordinator as it is at each call. Disposing
// it stops the listener.
extern const state::Provider<std::shared_ptr<DesktopLoginCallbackServer>> desktopLoginCallbackServerProvider;

// The system browser's login URL: SiteEndpoints.browserLoginUrl with the
// callback of a freshly started listener, or unchanged (with a warning) when
// no listener could be started. Never throws.
QCoro::Task<QString> buildBrowserLoginUrl(state::ProviderContainer& container);

}  // namespace qirvo::account
