#include "app/account/desktop_login_callback_server.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QtHttpServer/QHttpServerRequest>

#include <stdexcept>

#include "app/account/login_from_url_service.h"
#include "app/account/login_link.h"
#include "app/services/deeplink/deep_link_coordinator.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::account {

namespace {

const QString kTag = QStringLiteral("LOGIN");
constexpr const char* kFailedToStart = "HTTP callback listener failed to start";

using Status = QHttpServerResponder::StatusCode;

void info(const QString& message) { shell::AppLogger::logInfo(kTag, message); }
void warn(const QString& message) { shell::AppLogger::logWarning(kTag, message); }

QString describe(const std::exception_ptr& error) { return shell::describeErrorForLog(error); }

// A response can be written only while its connection is open: a forced
// close may have cut it while the login ran.
QHttpServerResponder& openResponder(const LoginCallbackRequest& request) {
  if (!request.connection || request.connection->state() != QAbstractSocket::ConnectedState || !request.responder)
    throw std::runtime_error("the connection is closed");
  return *request.responder;
}

void respondJson(const LoginCallbackRequest& request, Status status, const records::Json& body) {
  QHttpServerResponder& responder = openResponder(request);
  responder.write(QByteArray::fromStdString(body.dump()),
                  {{"Access-Control-Allow-Origin", "*"}, {"Content-Type", "application/json; charset=utf-8"}}, status);
}

void respondError(const LoginCallbackRequest& request, Status status, const char* message) {
  respondJson(request, status, records::Json{{"error", message}});
}

void respondPreflight(const LoginCallbackRequest& request) {
  QHttpServerResponder& responder = openResponder(request);
  responder.writeStatusLine(Status::NoContent);
  responder.writeHeaders({{"Access-Control-Allow-Origin", "*"},
                          {"Access-Control-Allow-Methods", "GET, OPTIONS"},
                          {"Access-Control-Allow-Headers", "*"},
                          {"Access-Control-Allow-Private-Network", "true"},
                          {"Access-Control-Max-Age", "600"}});
  responder.writeBody(QByteArray());  // ends the header block; a 204 has no body
}

// "Close the response" of a handling that failed: the connection goes.
void dropConnection(const LoginCallbackRequest& request) {
  if (request.connection) request.connection->abort();
}

QString loginLinkFor(const QString& token) {
  return QStringLiteral("qirvo:///login?token=") + formEncodeComponent(token);
}

}  // namespace

// --- the HTTP listener -------------------------------------------------------

quint16 LoginCallbackHttpServer::port() const {
  for (QTcpServer* server : servers())
    if (server->isListening()) return server->serverPort();
  return 0;
}

bool LoginCallbackHttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  if (!handler_) return false;
  QByteArray method;
  switch (request.method()) {
    case QHttpServerRequest::Method::Get: method = "GET"; break;
    case QHttpServerRequest::Method::Options: method = "OPTIONS"; break;
    case QHttpServerRequest::Method::Post: method = "POST"; break;
    case QHttpServerRequest::Method::Head: method = "HEAD"; break;
    case QHttpServerRequest::Method::Put: method = "PUT"; break;
    case QHttpServerRequest::Method::Delete: method = "DELETE"; break;
    default: method = "OTHER"; break;
  }
  const QUrl url = request.url();
  Request r{.method = method,
            .path = url.path(QUrl::FullyEncoded),
            .encodedQuery = url.query(QUrl::FullyEncoded),
            .connection = socket,
            .responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket))};
  // A copy: the handler may close this server.
  const Handler handler = handler_;
  handler(std::move(r));
  return true;
}

void LoginCallbackHttpServer::closeForcibly() {
  handler_ = {};
  for (QTcpServer* server : servers()) {
    server->close();
    for (QTcpSocket* socket : server->findChildren<QTcpSocket*>()) socket->abort();
  }
  deleteLater();
}

void LoginCallbackHttpServer::closeGracefully() {
  if (retiring_) return;
  retiring_ = true;
  for (QTcpServer* server : servers()) {
    server->close();
    for (QTcpSocket* socket : server->findChildren<QTcpSocket*>())
      connect(socket, &QObject::destroyed, this, &LoginCallbackHttpServer::deleteWhenIdle, Qt::QueuedConnection);
  }
  deleteWhenIdle();
}

void LoginCallbackHttpServer::deleteWhenIdle() {
  for (QTcpServer* server : servers())
    for (QTcpSocket* socket : server->findChildren<QTcpSocket*>())
      if (socket->state() != QAbstractSocket::UnconnectedState) return;
  deleteLater();
}

// --- the callback server -----------------------------------------------------

struct DesktopLoginCallbackServer::State {
  DesktopLoginCallbackServer::Callback callback;
  QPointer<LoginCallbackHttpServer> server;
  std::unique_ptr<async::Timer> expiryTimer;
  std::optional<QString> nonce;
  bool closed = false;
};

namespace {

QCoro::Task<void> handleCallbackRequest(std::weak_ptr<DesktopLoginCallbackServer::State> weak,
                                        LoginCallbackRequest request);

}  // namespace

DesktopLoginCallbackServer::DesktopLoginCallbackServer(Callback callback, Options options)
    : options_(std::move(options)), state_(std::make_shared<State>()) {
  state_->callback = std::move(callback);
  if (!options_.generateNonce) options_.generateNonce = &DesktopLoginCallbackServer::generateNonce;
  if (!options_.bind) options_.bind = &DesktopLoginCallbackServer::bindLoopbackListener;
  if (!options_.timers) options_.timers = std::make_shared<async::SystemTimerFactory>();
}

DesktopLoginCallbackServer::~DesktopLoginCallbackServer() { closeListener(); }

bool DesktopLoginCallbackServer::listening() const { return state_->server && !state_->closed; }

void DesktopLoginCallbackServer::closeListener() {
  State& s = *state_;
  if (s.expiryTimer) s.expiryTimer->cancel();
  s.expiryTimer.reset();
  s.nonce.reset();
  s.closed = true;
  if (QPointer<LoginCallbackHttpServer> server = std::exchange(s.server, nullptr)) server->closeForcibly();
}

QCoro::Task<LoginCallbackEndpoint> DesktopLoginCallbackServer::start() {
  auto guard = co_await lock_.lock();
  closeListener();
  const Bind bind = options_.bind;
  std::unique_ptr<LoginCallbackHttpServer> bound = co_await bind();
  State& s = *state_;
  const QString nonce = options_.generateNonce();
  const quint16 port = bound ? bound->port() : 0;
  if (!bound || port == 0 || nonce.isEmpty()) {
    if (bound) bound.release()->closeForcibly();
    closeListener();
    throw std::runtime_error(kFailedToStart);
  }
  s.nonce = nonce;
  s.server = bound.release();
  s.closed = false;
  s.server->setHandler([weak = std::weak_ptr<State>(state_)](LoginCallbackRequest request) {
    async::spawnGuarded(
        [weak, request]() -> QCoro::Task<void> {
          std::exception_ptr failure;
          try {
            co_await handleCallbackRequest(weak, request);
          } catch (...) {
            failure = std::current_exception();
          }
          if (failure) {
            warn(QStringLiteral("HTTP callback handler error: ") + describe(failure));
            try {
              dropConnection(request);
            } catch (...) {
            }
          }
        },
        "DesktopLoginCallbackServer.handleRequest");
  });
  s.expiryTimer = options_.timers->singleShot(
      std::chrono::duration_cast<std::chrono::milliseconds>(options_.lifetime), [this] {
        info(QStringLiteral("HTTP callback listener timed out"));
        async::spawnGuarded(stop(), "DesktopLoginCallbackServer.stop");
      });
  const LoginCallbackEndpoint endpoint{
      QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QString::fromLatin1(kLoginCallbackPath)), nonce};
  info(QStringLiteral("HTTP callback listener started at ") + shell::SensitiveValue(endpoint.url).toString());
  co_return endpoint;
}

QCoro::Task<void> DesktopLoginCallbackServer::stop() {
  auto guard = co_await lock_.lock();
  closeListener();
}

QCoro::Task<void> DesktopLoginCallbackServer::handleRequest(LoginCallbackRequest request) {
  return handleCallbackRequest(state_, std::move(request));
}

namespace {

QCoro::Task<void> handleCallbackRequest(std::weak_ptr<DesktopLoginCallbackServer::State> weak,
                                        LoginCallbackRequest request) {
  const bool atCallbackPath = request.path == QLatin1String(kLoginCallbackPath);
  if (request.method == "OPTIONS") {
    if (atCallbackPath) respondPreflight(request);
    else respondError(request, Status::NotFound, "Not found.");
    co_return;
  }
  const std::shared_ptr<DesktopLoginCallbackServer::State> state = weak.lock();
  if (!state || state->closed) {
    respondError(request, Status::Gone, "Login callback is no longer available.");
    co_return;
  }
  if (request.method != "GET" || !atCallbackPath) {
    respondError(request, Status::NotFound, "Not found.");
    co_return;
  }
  const std::map<QString, QString> query = readFormQuery(request.encodedQuery);
  const auto read = [&query](const char* key) -> std::optional<QString> {
    const auto it = query.find(QString::fromLatin1(key));
    if (it == query.end()) return std::nullopt;
    return it->second;
  };
  if (!nonceMatches(read("nonce"), state->nonce)) {
    warn(QStringLiteral("HTTP callback nonce mismatch"));
    respondError(request, Status::Forbidden, "Invalid login nonce.");
    co_return;
  }
  const std::optional<QString> token = read("token");
  if (!token || token->isEmpty()) {
    respondError(request, Status::BadRequest, "Missing login token.");
    co_return;
  }

  // The token is taken here, before anything is awaited: a second request
  // with the right nonce finds the listener closed.
  const QPointer<LoginCallbackHttpServer> taken = std::exchange(state->server, nullptr);
  state->closed = true;
  state->nonce.reset();
  if (state->expiryTimer) state->expiryTimer->cancel();
  state->expiryTimer.reset();
  const DesktopLoginCallbackServer::Callback callback = state->callback;

  const QString link = loginLinkFor(*token);
  info(QStringLiteral("Received HTTP login callback"));
  std::optional<LoginCallbackOutcome> outcome;
  std::exception_ptr failure;
  try {
    outcome = co_await callback(link);
  } catch (...) {
    failure = std::current_exception();
  }
  const auto closeTaken = [&taken] {
    if (taken) taken->closeGracefully();
  };
  if (failure) {
    shell::AppLogger::logError(kTag, QStringLiteral("Handle HTTP login callback failed: ") + describe(failure));
    try {
      respondError(request, Status::InternalServerError, "Login callback failed.");
    } catch (...) {
      closeTaken();
      throw;
    }
    closeTaken();
    co_return;
  }
  records::Json body{{"result", outcome->result.toStdString()}};
  if (outcome->detail) body["detail"] = outcome->detail->toStdString();
  try {
    respondJson(request, Status::Ok, body);
  } catch (...) {
    closeTaken();
    throw;
  }
  closeTaken();
}

}  // namespace

QString DesktopLoginCallbackServer::generateNonce() {
  QByteArray bytes(32, Qt::Uninitialized);
  QRandomGenerator* random = QRandomGenerator::system();
  for (char& byte : bytes) byte = static_cast<char>(random->bounded(256));
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QCoro::Task<std::unique_ptr<LoginCallbackHttpServer>> DesktopLoginCallbackServer::bindLoopbackListener() {
  auto server = std::make_unique<LoginCallbackHttpServer>();
  if (server->listen(QHostAddress::LocalHost, 0) == 0) co_return std::unique_ptr<LoginCallbackHttpServer>();
  co_return server;
}

bool nonceMatches(const std::optional<QString>& received, const std::optional<QString>& expected) {
  if (!received || !expected || received->size() != expected->size()) return false;
  unsigned difference = 0;
  for (qsizetype i = 0; i < expected->size(); ++i) difference |= received->at(i).unicode() ^ expected->at(i).unicode();
  return difference == 0;
}

QString addDesktopCallbackParams(const QString& url, const QString& callbackUrl, const QString& nonce) {
  return replaceQueryParams(url, {{QStringLiteral("desktop_callback_url"), callbackUrl},
                                  {QStringLiteral("desktop_callback_nonce"), nonce}});
}

const state::Provider<std::shared_ptr<DesktopLoginCallbackServer>> desktopLoginCallbackServerProvider{
    "desktopLoginCallbackServerProvider",
    [](state::Ref& ref) {
      state::ProviderContainer* container = &ref.container();
      auto callback = [container](QString link) -> QCoro::Task<LoginCallbackOutcome> {
        const std::shared_ptr<services::DeepLinkCoordinator> coordinator =
            container->read(services::deepLinkCoordinatorProvider);
        const LoginFromUrlResult result = co_await coordinator->handleLoginCallbackUrl(std::move(link));
        co_return LoginCallbackOutcome{QString::fromUtf8(enums::enumName(result.type).data(), static_cast<qsizetype>(enums::enumName(result.type).size())), result.message};
      };
      auto server = std::make_shared<DesktopLoginCallbackServer>(
          std::move(callback), DesktopLoginCallbackServer::Options{.timers = ref.read(shell::containerTimersProvider)});
      ref.onDispose([server] { async::spawnGuarded(server->stop(), "DesktopLoginCallbackServer.stop"); });
      return server;
    },
    state::Lifetime::keepAlive};

QCoro::Task<QString> buildBrowserLoginUrl(state::ProviderContainer& container) {
  const QString url = QString::fromStdString(container.read(services::siteEndpointsProvider).browserLoginUrl);
  std::exception_ptr failure;
  try {
    const std::shared_ptr<DesktopLoginCallbackServer> server = container.read(desktopLoginCallbackServerProvider);
    const LoginCallbackEndpoint endpoint = co_await server->start();
    co_return addDesktopCallbackParams(url, endpoint.url, endpoint.nonce);
  } catch (...) {
    failure = std::current_exception();
  }
  warn(QStringLiteral("Start HTTP callback listener failed, fallback to URL scheme: ") + describe(failure));
  co_return QString(url);
}

}  // namespace qirvo::account
