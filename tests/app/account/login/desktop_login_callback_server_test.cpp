// The local listener of the system-browser login, with a browser played by
// QNetworkAccessManager and by raw sockets (to keep one connection across
// requests), a recording coordinator and fake time: the nonce and token
// checks, the one accepted token, the preflight, failures of the login
// hand-over, stop, expiry and restart, and the browser's login URL.
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>

#include <memory>
#include <stdexcept>

#include "app/account/desktop_login_callback_server.h"
#include "app/account/login_link.h"
#include "app/shell/registry/registry_services.h"
#include "app/state/async/completer.h"
#include "app/state/async/fake_time.h"
#include "app/state/provider/provider_container.h"
#include "tests/app/account/account_log.h"
#include "tests/support/async_probe.h"
#include "tests/support/log_in_the_clear.h"

namespace qirvo::account {
namespace {

using namespace std::chrono_literals;
using test::logLines;

// Runs the login callback listener on real loopback sockets and checks what a browser gets back
// and what reaches the login flow. A test builds a server with makeServer, starts it to learn its
// URL and nonce, and sends requests through fetch or, where one connection must stay open, through
// RawConnection. The server passes an accepted token as a link to RecordingCoordinator, whose mode
// decides whether the answer comes at once, later or not at all. Expiry runs on the fixture's fake
// time, while network waits spin until a condition holds. The later tests cover nonces and the URL
// given to the browser.
struct HttpReply {
  int status = 0;  // 0: no answer (refused or cut)
  QMap<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
};

// One browser connection that stays open between requests.
class RawConnection {
 public:
  explicit RawConnection(quint16 port) {
    socket_.connectToHost(QHostAddress::LocalHost, port);
    // Refused: the socket reports an error at once and is unconnected again.
    qirvo::test::spinUntil([this] {
      return socket_.state() == QAbstractSocket::ConnectedState || socket_.error() != QAbstractSocket::UnknownSocketError;
    }, 3s);
    // Kept from the moment of connecting, so connected() stays true after the peer closes; ended()
    // tells the present state.
    connected_ = socket_.state() == QAbstractSocket::ConnectedState;
  }
  bool connected() const { return connected_; }
  QTcpSocket& socket() { return socket_; }

  // Only writes the request, so that a test can act while the answer is still outstanding. read()
  // must follow once for each request, in the same order.
  void send(const QByteArray& method, const QByteArray& target) {
    socket_.write(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n");
    socket_.flush();
  }
  // The next response; status 0 when the connection ends first.
  HttpReply read() {
    HttpReply reply;
    // buffer() drains the socket on each poll and is asked before ended(), so bytes that arrived
    // just before the connection closed still count.
    const bool headersIn = qirvo::test::spinUntil([this] { return buffer().contains("\r\n\r\n") || ended(); }, 5s);
    if (!headersIn || !buffer_.contains("\r\n\r\n")) return reply;
    const qsizetype end = buffer_.indexOf("\r\n\r\n");
    // Splitting at "\n" leaves a "\r" on each line, which trimmed() removes from the header lines
    // below. The status is the second word of the first line, as 200 in "HTTP/1.1 200 OK".
    const QList<QByteArray> lines = buffer_.left(end).split('\n');
    reply.status = lines.front().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      const qsizetype colon = line.indexOf(':');
      if (colon > 0) reply.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    // A response without this header, such as the 204 of the preflight, is taken to have no body.
    const int length = reply.headers.value("content-length", "0").toInt();
    qirvo::test::spinUntil([&] { return buffer().size() >= end + 4 + length || ended(); }, 5s);
    reply.body = buffer_.mid(end + 4, length);
    // Removes just this response, so that bytes of a following one stay for the next read(). With
    // the blank line found at 100 and a body of 20, that is 124 bytes.
    buffer_.remove(0, end + 4 + length);
    return reply;
  }
  HttpReply request(const QByteArray& method, const QByteArray& target) {
    send(method, target);
    return read();
  }
  bool ended() const { return socket_.state() == QAbstractSocket::UnconnectedState; }
  bool endsSoon() { return qirvo::test::spinUntil([this] { return ended(); }, 3s); }

 private:
  // Moves whatever the socket holds into buffer_ on each call. read() uses it while waiting and
  // the plain member afterwards, so the data it cuts up does not change under it.
  const QByteArray& buffer() {
    buffer_ += socket_.readAll();
    return buffer_;
  }
  QTcpSocket socket_;
  QByteArray buffer_;
  bool connected_ = false;
};

// The login flow as the listener sees it: answers, hangs until told, or throws.
struct RecordingCoordinator {
  enum class Mode { answer, hang, fail };
  Mode mode = Mode::answer;
  LoginCallbackOutcome answer{QStringLiteral("success"), std::nullopt};
  std::vector<QString> links;
  async::Completer<LoginCallbackOutcome> pending;

  DesktopLoginCallbackServer::Callback callback() {
    // The link is recorded before the mode is looked at, so a test can wait for links.size() == 1
    // to know that the hand-over has begun, even when it hangs or fails. The lambda points at this
    // object, which therefore has to outlive the server.
    return [this](QString link) -> QCoro::Task<LoginCallbackOutcome> {
      links.push_back(link);
      if (mode == Mode::fail) throw std::runtime_error("the login flow broke");
      if (mode == Mode::hang) co_return co_await pending.future();
      co_return answer;
    };
  }
};

class CallbackServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::clearLog();
    // Keeps a proxy configured on the machine from getting between the test and the loopback
    // listener.
    manager_.setProxy(QNetworkProxy::NoProxy);
  }

  std::unique_ptr<DesktopLoginCallbackServer> makeServer(DesktopLoginCallbackServer::Options options = {}) {
    // The aliasing constructor with an empty owner gives a pointer that deletes nothing, since the
    // fixture owns time_. Servers made here are locals of the test body and go before the fixture
    // does. Timers set by the caller are overwritten.
    options.timers = std::shared_ptr<async::TimerFactory>(std::shared_ptr<void>(), &time_);
    return std::make_unique<DesktopLoginCallbackServer>(coordinator_.callback(), std::move(options));
  }
  LoginCallbackEndpoint start(DesktopLoginCallbackServer& server) {
    auto started = qirvo::test::startProbe(server.start());
    EXPECT_TRUE(qirvo::test::spinUntil([&] { return started.done(); }));
    return started.value();
  }
  static quint16 portOf(const LoginCallbackEndpoint& endpoint) { return static_cast<quint16>(QUrl(endpoint.url).port()); }
  // Both values are form-encoded because the server reads its query like a form: a bare "+" in a
  // token would arrive as a blank.
  static QByteArray target(const QString& nonce, const QString& token) {
    return "/login/api?nonce=" + formEncodeComponent(nonce).toUtf8() + "&token=" + formEncodeComponent(token).toUtf8();
  }

  // One request on a new connection, as a browser's fetch would send it.
  HttpReply fetch(const LoginCallbackEndpoint& endpoint, const QByteArray& pathAndQuery, const QByteArray& verb = "GET") {
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(portOf(endpoint)) + QString::fromUtf8(pathAndQuery)));
    QNetworkReply* reply = manager_.sendCustomRequest(request, verb);
    qirvo::test::spinUntil([reply] { return reply->isFinished(); });
    HttpReply out;
    // Without an HTTP answer the attribute is empty and converts to 0, the same "no answer" value
    // that RawConnection::read gives.
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    for (const auto& [name, value] : reply->rawHeaderPairs()) out.headers.insert(name.toLower(), value);
    out.body = reply->readAll();
    reply->deleteLater();
    return out;
  }
  // A connection that is taken and then closed within the wait counts as refused, just like one
  // that never opens.
  static bool refuses(quint16 port) {
    RawConnection c(port);
    return !c.connected() || c.endsSoon();
  }

  async::FakeTime time_;
  RecordingCoordinator coordinator_;
  QNetworkAccessManager manager_;
  qirvo::test::LogInTheClear clear_;
};

TEST_F(CallbackServerTest, AWrongNonceOrAMissingTokenLeavesItListeningAndTheRightRequestLogsIn) {
  auto server = makeServer();
  const LoginCallbackEndpoint endpoint = start(*server);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:[0-9]+/login/api$")).match(endpoint.url).hasMatch());
  QString lastOff = endpoint.nonce;
  // Swaps the last letter for one that surely differs: "A" becomes "B", anything else becomes "A".
  // The length stays the same, so the row tests the comparison of characters alone.
  lastOff[lastOff.size() - 1] = lastOff.back() == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');

  const struct {
    const char* what;
    QByteArray pathAndQuery;
    int status;
    const char* body;
    // The count is a running total because the log is not cleared between rows. It rises with each
    // 403 and stays at 4 afterwards, since a missing token or another path is no nonce mismatch.
    int warnings;  // "HTTP callback nonce mismatch" lines so far
  } cases[] = {
      {"nonce off in its last character", target(lastOff, "t"), 403, R"({"error":"Invalid login nonce."})", 1},
      {"nonce one character short", target(endpoint.nonce.chopped(1), "t"), 403, R"({"error":"Invalid login nonce."})", 2},
      {"nonce one character longer", target(endpoint.nonce + "A", "t"), 403, R"({"error":"Invalid login nonce."})", 3},
      {"no nonce", "/login/api?token=t", 403, R"({"error":"Invalid login nonce."})", 4},
      {"empty token", target(endpoint.nonce, ""), 400, R"({"error":"Missing login token."})", 4},
      {"no token", "/login/api?nonce=" + endpoint.nonce.toUtf8(), 400, R"({"error":"Missing login token."})", 4},
      {"another path", "/login/api/x?" + target(endpoint.nonce, "t").split('?')[1], 404, R"({"error":"Not found."})", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpReply reply = fetch(endpoint, c.pathAndQuery);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.headers.value("access-control-allow-origin"), "*");
    EXPECT_EQ(reply.headers.value("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(logLines("HTTP callback nonce mismatch").size(), c.warnings);
  }
  // None of the refused requests may use up the login; the same listener must still accept the
  // right one below.
  EXPECT_TRUE(coordinator_.links.empty());
  EXPECT_TRUE(server->listening());

  // The last value of a repeated key counts; "+" is a blank.
  const HttpReply reply = fetch(endpoint, "/login/api?nonce=wrong&token=x&nonce=" + endpoint.nonce.toUtf8() + "&token=a+b%2Bc");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"result":"success"})");
  // The token is decoded to "a b+c" and then encoded again for the link, so the coordinator gets a
  // link of the same form as one that came through the URL scheme.
  EXPECT_EQ(coordinator_.links, std::vector<QString>{"qirvo:///login?token=a+b%2Bc"});
  EXPECT_EQ(logLines("Received HTTP login callback").size(), 1);
}

TEST_F(CallbackServerTest, TheOutcomeCarriesItsDetailOnlyWhenItHasOne) {
  auto server = makeServer();
  coordinator_.answer = {QStringLiteral("authFailed"), QStringLiteral("账号已停用")};
  const LoginCallbackEndpoint endpoint = start(*server);
  const HttpReply reply = fetch(endpoint, target(endpoint.nonce, "t"));
  EXPECT_EQ(reply.status, 200);
  // Compares the raw body, so the order of the keys and the unescaped Chinese text are fixed too.
  // The success answers in the other tests have no "detail" key at all.
  EXPECT_EQ(QString::fromUtf8(reply.body), QString::fromUtf8(R"({"result":"authFailed","detail":"账号已停用"})"));
}

TEST_F(CallbackServerTest, OneTokenIsAcceptedAndTheConnectionThatStaysOpenGetsGoneThenTheListenerCloses) {
  auto server = makeServer();
  const LoginCallbackEndpoint endpoint = start(*server);
  RawConnection browser(portOf(endpoint));
  ASSERT_TRUE(browser.connected());

  // A preflight does not use the login up; the token request after it on the same connection
  // succeeds.
  const HttpReply before = browser.request("OPTIONS", "/login/api");
  EXPECT_EQ(before.status, 204);
  const HttpReply first = browser.request("GET", target(endpoint.nonce, "t"));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, R"({"result":"success"})");
  // The listener takes no new connections after the accepted token, but this one was already open.
  // It gets a clear 410 instead of being cut, and the preflight behind it is still answered.
  const HttpReply second = browser.request("GET", target(endpoint.nonce, "t"));
  EXPECT_EQ(second.status, 410);
  EXPECT_EQ(second.body, R"({"error":"Login callback is no longer available."})");
  const HttpReply after = browser.request("OPTIONS", "/login/api");
  EXPECT_EQ(after.status, 204);
  EXPECT_EQ(after.headers.value("access-control-allow-private-network"), "true");
  EXPECT_EQ(coordinator_.links.size(), 1u);
  EXPECT_FALSE(server->listening());
  EXPECT_TRUE(refuses(portOf(endpoint)));
}

TEST_F(CallbackServerTest, ThePreflightAnswersOnlyItsPathAndOtherMethodsAreNotFound) {
  auto server = makeServer();
  const LoginCallbackEndpoint endpoint = start(*server);
  RawConnection browser(portOf(endpoint));
  const HttpReply preflight = browser.request("OPTIONS", "/login/api");
  EXPECT_EQ(preflight.status, 204);
  const QMap<QByteArray, QByteArray> expected{{"access-control-allow-origin", "*"},
                                              {"access-control-allow-methods", "GET, OPTIONS"},
                                              {"access-control-allow-headers", "*"},
                                              {"access-control-allow-private-network", "true"},
                                              {"access-control-max-age", "600"}};
  // Compares the complete map, so one additional header in the preflight answer fails the test.
  EXPECT_EQ(preflight.headers, expected);
  EXPECT_TRUE(preflight.body.isEmpty());

  const HttpReply root = browser.request("OPTIONS", "/");
  EXPECT_EQ(root.status, 404);
  EXPECT_EQ(root.body, R"({"error":"Not found."})");
  // Carries the right nonce and token, so the method alone is the reason for the refusal, and the
  // login is not used up.
  const HttpReply post = browser.request("POST", target(endpoint.nonce, "t"));
  EXPECT_EQ(post.status, 404);
  EXPECT_EQ(post.body, R"({"error":"Not found."})");
  EXPECT_TRUE(coordinator_.links.empty());
  EXPECT_TRUE(server->listening());
}

TEST_F(CallbackServerTest, OfTwoRightRequestsWhileTheLoginRunsOnlyTheFirstIsTaken) {
  auto server = makeServer();
  coordinator_.mode = RecordingCoordinator::Mode::hang;
  const LoginCallbackEndpoint endpoint = start(*server);
  RawConnection first(portOf(endpoint));
  RawConnection second(portOf(endpoint));
  ASSERT_TRUE(first.connected() && second.connected());
  first.send("GET", target(endpoint.nonce, "one"));
  // Waits until the first token has reached the coordinator. Without this the two connections
  // would race and either could be the accepted one.
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return coordinator_.links.size() == 1; }));
  // The token counts as taken from the moment it is handed over, not when the login ends: the
  // first request is still unanswered here.
  EXPECT_EQ(second.request("GET", target(endpoint.nonce, "two")).status, 410);
  coordinator_.pending.complete({QStringLiteral("superseded"), std::nullopt});
  const HttpReply reply = first.read();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"result":"superseded"})");
  EXPECT_EQ(coordinator_.links, std::vector<QString>{"qirvo:///login?token=one"});
}

TEST_F(CallbackServerTest, AFailedHandOverAnswers500AndUsesTheTokenUp) {
  auto server = makeServer();
  // In this mode the callback throws after it has recorded the link. The browser gets a general
  // text, and the reason goes to the log only.
  coordinator_.mode = RecordingCoordinator::Mode::fail;
  const LoginCallbackEndpoint endpoint = start(*server);
  RawConnection browser(portOf(endpoint));
  const HttpReply failed = browser.request("GET", target(endpoint.nonce, "t"));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"Login callback failed."})");
  EXPECT_EQ(logLines("Handle HTTP login callback failed: the login flow broke").size(), 1);
  // A failed login does not free the place again; a retry needs a new start with a new nonce.
  EXPECT_EQ(browser.request("GET", target(endpoint.nonce, "t")).status, 410);
  EXPECT_EQ(coordinator_.links.size(), 1u);
}

TEST_F(CallbackServerTest, ABrowserGoneBeforeTheOutcomeIsAHandlerErrorAndNothingElse) {
  // Watches the listener without owning it, so the test can look at its sockets while the server
  // holds the object.
  QPointer<LoginCallbackHttpServer> bound;
  auto server = makeServer({.bind = [&bound]() -> QCoro::Task<std::unique_ptr<LoginCallbackHttpServer>> {
    auto listener = co_await DesktopLoginCallbackServer::bindLoopbackListener();
    bound = listener.get();
    co_return listener;
  }});
  coordinator_.mode = RecordingCoordinator::Mode::hang;
  const LoginCallbackEndpoint endpoint = start(*server);
  {
    RawConnection browser(portOf(endpoint));
    browser.send("GET", target(endpoint.nonce, "t"));
    ASSERT_TRUE(qirvo::test::spinUntil([&] { return coordinator_.links.size() == 1; }));
    // Drops the connection at once, while the login is still pending and no answer has been
    // written.
    browser.socket().abort();
  }
  // The listener has seen the connection end.
  ASSERT_TRUE(qirvo::test::spinUntil([&] {
    for (QTcpSocket* socket : bound->findChildren<QTcpSocket*>())
      if (socket->state() == QAbstractSocket::ConnectedState) return false;
    return true;
  }));
  coordinator_.pending.complete({QStringLiteral("success"), std::nullopt});
  EXPECT_TRUE(qirvo::test::spinUntil([] { return logLines("HTTP callback handler error: ").size() == 1; }));
  // The login itself went well and only its answer could not be delivered, so this line, meant for
  // a failed hand-over, must not appear.
  EXPECT_EQ(logLines("Handle HTTP login callback failed").size(), 0);
  EXPECT_TRUE(refuses(portOf(endpoint)));
}

TEST_F(CallbackServerTest, AStopDuringAnAcceptedLoginStillDeliversItsAnswer) {
  auto server = makeServer();
  coordinator_.mode = RecordingCoordinator::Mode::hang;
  const LoginCallbackEndpoint endpoint = start(*server);
  RawConnection browser(portOf(endpoint));
  browser.send("GET", target(endpoint.nonce, "t"));
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return coordinator_.links.size() == 1; }));
  auto stopped = qirvo::test::startProbe(server->stop());
  // stop() finishes although the login is still hanging; it does not wait for the accepted
  // request.
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return stopped.done(); }));
  EXPECT_TRUE(stopped.succeeded());
  coordinator_.pending.complete({QStringLiteral("success"), std::nullopt});
  // The connection with the accepted request survives the stop, and the browser still learns the
  // outcome that came later.
  const HttpReply reply = browser.read();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"result":"success"})");
  EXPECT_TRUE(refuses(portOf(endpoint)));
}

TEST_F(CallbackServerTest, AListenerWithoutALoginEndsAfterItsLifetime) {
  auto server = makeServer();
  const LoginCallbackEndpoint endpoint = start(*server);
  RawConnection kept(portOf(endpoint));
  // One millisecond short of the 600 seconds. The request that follows is refused for its empty
  // token and neither ends the listener nor extends its lifetime: the last millisecond still
  // closes it.
  time_.advance(600s - 1ms);
  EXPECT_EQ(fetch(endpoint, target(endpoint.nonce, "")).status, 400);
  EXPECT_EQ(logLines("HTTP callback listener timed out").size(), 0);
  time_.advance(1ms);
  // Fake time fires the timer, but closing goes through the real event loop, so the result is
  // waited for.
  EXPECT_TRUE(qirvo::test::spinUntil([&] { return !server->listening(); }));
  EXPECT_EQ(logLines("HTTP callback listener timed out").size(), 1);
  EXPECT_TRUE(kept.endsSoon()) << "a forced close cuts the open connections";
  EXPECT_TRUE(refuses(portOf(endpoint)));
  EXPECT_EQ(time_.pendingTimerCount(), 0u);
}

TEST_F(CallbackServerTest, ASecondStartReplacesTheListenerWithANewPortAndNonce) {
  auto server = makeServer();
  const LoginCallbackEndpoint first = start(*server);
  // Opened on the first listener and left idle, to show that a restart also cuts connections that
  // are already there.
  RawConnection old(portOf(first));
  const LoginCallbackEndpoint second = start(*server);
  EXPECT_NE(portOf(first), portOf(second));
  EXPECT_NE(first.nonce, second.nonce);
  EXPECT_TRUE(old.endsSoon());
  EXPECT_TRUE(refuses(portOf(first)));
  // The nonce belongs to one start: the old one is refused on the new port, and that refusal
  // leaves the new listener usable for the next request.
  EXPECT_EQ(fetch(second, target(first.nonce, "t")).status, 403);
  EXPECT_EQ(fetch(second, target(second.nonce, "t")).status, 200);
  EXPECT_EQ(time_.pendingTimerCount(), 0u) << "the first listener's expiry went with it, the second's with its login";
}

TEST_F(CallbackServerTest, AListenerThatCannotBeBoundFailsTheStart) {
  // Three ways to fail: bind gives a null pointer, bind gives a server that is not listening, or
  // the listener is bound and the nonce comes out empty. The caller sees the same error for each,
  // and no listener or timer may be left behind.
  const struct {
    const char* what;
    DesktopLoginCallbackServer::Options options;
  } cases[] = {
      {"no server", {.bind = []() -> QCoro::Task<std::unique_ptr<LoginCallbackHttpServer>> { co_return std::unique_ptr<LoginCallbackHttpServer>(); }}},
      {"a server that listens nowhere",
       {.bind = []() -> QCoro::Task<std::unique_ptr<LoginCallbackHttpServer>> {
          co_return std::make_unique<LoginCallbackHttpServer>();
        }}},
      {"no nonce", {.generateNonce = [] { return QString(); }}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The table is const, so each row's options are copied before makeServer puts the fake timers
    // in.
    auto server = makeServer(c.options);
    auto started = qirvo::test::startProbe(server->start());
    ASSERT_TRUE(qirvo::test::spinUntil([&] { return started.done(); }));
    ASSERT_TRUE(started.failed<std::runtime_error>());
    try {
      std::rethrow_exception(started.error());
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "HTTP callback listener failed to start");
    }
    EXPECT_FALSE(server->listening());
    EXPECT_EQ(time_.pendingTimerCount(), 0u);
  }
}

TEST_F(CallbackServerTest, NoLogLineHoldsTheNonceOrTheToken) {
  auto server = makeServer();
  const LoginCallbackEndpoint endpoint = start(*server);
  const QString token = QStringLiteral("secret-login-token");
  // The refused nonce contains the right one, so a log line that quoted the rejected value would
  // be caught by the same search.
  fetch(endpoint, target(endpoint.nonce + "x", token));
  fetch(endpoint, target(endpoint.nonce, token));
  const QStringList lines = logLines(QString());
  // Makes sure that lines were gathered at all; over an empty log the loop below would pass
  // without checking anything.
  ASSERT_FALSE(logLines("HTTP callback listener started at http://127.0.0.1:").isEmpty());
  for (const QString& line : lines) {
    EXPECT_FALSE(line.contains(endpoint.nonce)) << line.toStdString();
    EXPECT_FALSE(line.contains(token)) << line.toStdString();
  }
}

TEST(LoginCallbackNonce, IsFortyThreeUrlSafeLettersAndNeverRepeats) {
  // The set drops duplicates, so a size of 1000 at the end means that no two nonces were equal.
  QSet<QString> seen;
  const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
  for (int i = 0; i < 1000; ++i) {
    const QString nonce = DesktopLoginCallbackServer::generateNonce();
    ASSERT_TRUE(alphabet.match(nonce).hasMatch()) << nonce.toStdString();
    seen.insert(nonce);
  }
  EXPECT_EQ(seen.size(), 1000);
}

TEST(LoginCallbackNonce, MatchesOnlyWhenBothArePresentAndEqualInEveryCharacter) {
  const QString n = QStringLiteral("abcdef");
  EXPECT_TRUE(nonceMatches(n, n));
  EXPECT_FALSE(nonceMatches(QStringLiteral("abcdeg"), n));
  EXPECT_FALSE(nonceMatches(QStringLiteral("Abcdef"), n));
  EXPECT_FALSE(nonceMatches(QStringLiteral("abcde"), n));
  EXPECT_FALSE(nonceMatches(QStringLiteral("abcdefa"), n));
  EXPECT_FALSE(nonceMatches(std::nullopt, n));
  EXPECT_FALSE(nonceMatches(n, std::nullopt));
  // Two absent nonces do not match: a request without one cannot get in because the server has
  // none either.
  EXPECT_FALSE(nonceMatches(std::nullopt, std::nullopt));
}

TEST(BrowserLoginUrl, TheCallbackJoinsTheDefaultLoginPathEncoded) {
  EXPECT_EQ(addDesktopCallbackParams(QStringLiteral("https://site.test/auth/login?redirect=%2Fapi%2Fv2%2Fweb-auth%2Fcall-client"),
                                     QStringLiteral("http://127.0.0.1:51234/login/api"), QStringLiteral("n-_0")),
            QStringLiteral("https://site.test/auth/login?redirect=%2Fapi%2Fv2%2Fweb-auth%2Fcall-client"
                           "&desktop_callback_url=http%3A%2F%2F127.0.0.1%3A51234%2Flogin%2Fapi&desktop_callback_nonce=n-_0"));
  // An old callback URL is replaced where it stands, before "x=1", while the nonce is new and goes
  // to the end of the query. The fragment stays last.
  EXPECT_EQ(addDesktopCallbackParams(QStringLiteral("https://site.test/l?desktop_callback_url=old&x=1#top"),
                                     QStringLiteral("http://127.0.0.1:1/login/api"), QStringLiteral("n")),
            QStringLiteral("https://site.test/l?desktop_callback_url=http%3A%2F%2F127.0.0.1%3A1%2Flogin%2Fapi&x=1"
                           "&desktop_callback_nonce=n#top"));
}

TEST_F(CallbackServerTest, TheBrowserGetsTheListenersUrlOrThePlainOneWithAWarning) {
  services::SiteEndpoints endpoints;
  endpoints.browserLoginUrl = "https://site.test/auth/login?redirect=%2Fx";
  for (const bool bindable : {true, false}) {
    SCOPED_TRACE(bindable);
    test::clearLog();
    DesktopLoginCallbackServer::Options options;
    // A bind that yields no server makes start() fail, which leads to the fallback to the plain
    // login URL.
    if (!bindable)
      options.bind = []() -> QCoro::Task<std::unique_ptr<LoginCallbackHttpServer>> { co_return std::unique_ptr<LoginCallbackHttpServer>(); };
    std::shared_ptr<DesktopLoginCallbackServer> server = makeServer(options);
    auto container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        services::siteEndpointsProvider.overrideWithValue(endpoints),
        desktopLoginCallbackServerProvider.overrideWithValue(server)});
    // Failure to start the listener is no failure here: the task still yields a URL, so value()
    // can be read in both rounds.
    auto built = qirvo::test::startProbe(buildBrowserLoginUrl(*container));
    ASSERT_TRUE(qirvo::test::spinUntil([&] { return built.done(); }));
    const QString url = built.value();
    if (bindable) {
      EXPECT_TRUE(QRegularExpression(QStringLiteral(
                      "^https://site\\.test/auth/login\\?redirect=%2Fx&desktop_callback_url=http%3A%2F%2F127\\.0\\.0\\.1%3A"
                      "[0-9]+%2Flogin%2Fapi&desktop_callback_nonce=[A-Za-z0-9_-]{43}$"))
                      .match(url)
                      .hasMatch())
          << url.toStdString();
      // The listener has to outlast the building of the URL, because the browser calls back later.
      EXPECT_TRUE(server->listening());
    } else {
      EXPECT_EQ(url, "https://site.test/auth/login?redirect=%2Fx");
      EXPECT_EQ(logLines("Start HTTP callback listener failed, fallback to URL scheme: HTTP callback listener failed to start")
                    .size(),
                1);
    }
  }
}

TEST_F(CallbackServerTest, DisposingTheProviderStopsTheListener) {
  // No overrides, so this is the server the app itself would get, with its own timers instead of
  // the fixture's fake time.
  auto container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{});
  const std::shared_ptr<DesktopLoginCallbackServer> server = container->read(desktopLoginCallbackServerProvider);
  EXPECT_EQ(container->read(desktopLoginCallbackServerProvider), server) << "one for the app";
  const LoginCallbackEndpoint endpoint = start(*server);
  // The test still holds the server, so the object stays alive and can be asked. The listener
  // therefore ends through the disposal and not through the destructor.
  container.reset();
  EXPECT_TRUE(qirvo::test::spinUntil([&] { return !server->listening(); }));
  EXPECT_TRUE(refuses(portOf(endpoint)));
}

}  // namespace
}  // namespace qirvo::account
