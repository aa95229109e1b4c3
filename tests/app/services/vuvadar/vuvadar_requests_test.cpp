// Requests and downloads through the test build of the library against a
// loopback stand-in: the records on the wire, the proxy choice, time limits and
// dispose while a request hangs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include "app/services/vuvadar/vuvadar_service.h"
#include "app/state/provider/state_error.h"
#include "tests/app/config/wait_task.h"
#include "tools/standins/http/routed_http_server.h"

namespace qirvo::services {
namespace {

using config::test::waitOrThrow;
using standins::HttpExchange;
using standins::RoutedHttpServer;

// Checks the JSON records exchanged with the native library, the choice of proxy, and live calls
// against a loopback HTTP server. The record tests and the proxy rule test work on plain values
// and need no service. The live tests share a fixture that starts the service on the test library:
// each sets a route on a local server, sends through the service and waits on the returned task.
// Secret and library path have to be in place before the service starts, and the fixture clears
// both afterwards so that they do not carry over into the next test.
constexpr const char* kVectorSecret = "000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0";

TEST(VuvaDarRecords, WriteTheirMembersInOrderAndReadMissingStatusAsFailure) {
  // The values are positional: id, method, url, proxyUrl, headers, body, timeout. Reordering the
  // record's fields would shift them without a compile error wherever the types still fit.
  // skipVerify is not given and is written as its default, false.
  VuvaDarHttpRequest full{"qrvo-1", "POST", "http://h/x", "http://127.0.0.1:9", {{"a", "1"}}, "{}", 30};
  EXPECT_EQ(full.toJson(),
            R"({"id":"qrvo-1","method":"POST","url":"http://h/x","proxyUrl":"http://127.0.0.1:9",)"
            R"("headers":{"a":"1"},"body":"{}","timeout":30,"skipVerify":false})");
  VuvaDarHttpRequest bare;
  bare.url = "http://h/";
  // An unset optional is left out of the text, not written as null, while headers and skipVerify
  // appear even when nobody set them.
  EXPECT_EQ(bare.toJson(), R"({"method":"GET","url":"http://h/","headers":{},"skipVerify":false})");
  FileDownloadRequest download{"http://h/f", "/tmp/f", std::nullopt, std::nullopt};
  // The accept header comes from the record itself: the initialiser names only url, outPath, proxy
  // and time limit.
  EXPECT_EQ(download.toJson(), R"({"url":"http://h/f","outPath":"/tmp/f","headers":{"accept":"*/*"},"skipVerify":false})");
  download.timeoutSeconds = 300;
  EXPECT_EQ(download.toJson(),
            R"({"url":"http://h/f","outPath":"/tmp/f","headers":{"accept":"*/*"},"timeout":300,"skipVerify":false})");

  EXPECT_EQ(VuvaDarHttpResponse::fromJson(CORVEL_REQUEST_CODEC_FAILURE).statusCode, -1);
  // A missing byte count reads as 0 and is no error.
  EXPECT_EQ(FileDownloadResponse::fromJson("{}").bytesWritten, 0);
  // A known member of the wrong type fails the whole read; the fallback values are only for
  // members that are missing or null.
  for (const char* bad : {R"({"statusCode":"200"})", R"({"headers":{"a":1}})", R"({"id":3})", "[]"})
    EXPECT_THROW(VuvaDarHttpResponse::fromJson(bad), std::runtime_error) << bad;
}

// Texts go into the records as the JSON library's compact dump writes them:
// only the quote, the backslash and control characters are escaped, DEL and
// everything beyond ASCII stay as they are.
TEST(VuvaDarRecords, EscapeTextsAsTheJsonLibraryDumpsThem) {
  // The texts sit on the edges of the escape rule: 0x01 and 0x1f are control characters and get
  // escaped, their neighbour 0x20 does not. The nul is made from a QChar because a plain C string
  // would end there, and the text after it shows that the writer goes by length.
  const QString texts[] = {
      "",
      R"(say "hi" \ bye)",
      QString("\b\f\n\r\t"),
      QString(QChar(0x01)) + QChar(0x1f) + QChar(0x20) + QChar(0x7f),
      QString(QChar(0)) + "after nul",
      QStringLiteral("é 中文 \U0001F600"),
      QString("a/b?c=d&e=f#g"),
  };
  for (const QString& text : texts) {
    // One text fills every text field and also a header name, so each place that writes text is
    // covered. With the empty text the optionals are set but empty, and they must still be
    // written. The -7 shows that the limit is written as given, without a range check.
    VuvaDarHttpRequest request{text, text, text, text, {{text, text}, {"k", text}}, text, -7};
    nlohmann::ordered_json headers = nlohmann::ordered_json::object();
    // The headers are inserted in the map's key order, and ordered_json keeps insertion order, so
    // the comparison of the dumps also fixes the order of the headers.
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
      headers[it.key().toStdString()] = it.value().toStdString();
    const std::string t = text.toStdString();
    // This has to be ordered_json: the plain json type sorts its keys, and the expected text would
    // then start with body instead of id.
    const nlohmann::ordered_json expected = {{"id", t},      {"method", t}, {"url", t},      {"proxyUrl", t},
                                             {"headers", headers}, {"body", t}, {"timeout", -7}, {"skipVerify", false}};
    EXPECT_EQ(request.toJsonUtf8().toStdString(), expected.dump()) << t;
    EXPECT_EQ(request.toJson(), QString::fromStdString(expected.dump())) << t;
    // A limit of 0 is a set value and is written as "timeout":0; only an unset optional drops the
    // member.
    FileDownloadRequest download{text, text, text, 0};
    const nlohmann::ordered_json expectedDownload = {{"url", t},
                                                     {"outPath", t},
                                                     {"proxyUrl", t},
                                                     {"headers", {{"accept", "*/*"}}},
                                                     {"timeout", 0},
                                                     {"skipVerify", false}};
    EXPECT_EQ(download.toJsonUtf8().toStdString(), expectedDownload.dump()) << t;
  }
}

// The library's answer is read in one pass: members it does not know, at any
// depth, are skipped; a member given twice counts with its last value; a wrong
// type fails with the text of the first member checked (id, statusCode,
// headers, body, error).
TEST(VuvaDarRecords, ReadTheLibraryAnswerMemberByMember) {
  using Headers = QMap<QString, QString>;
  // nullopt stands for a member that is absent or null, while an empty map or text means it was
  // there and empty. -1 is the status when none was given. In the row with two headers members the
  // first has a wrong type, yet the read succeeds, because types are judged only on the value that
  // counts in the end.
  const struct {
    const char* json;
    int status;
    std::optional<Headers> headers;
    std::optional<QString> body;
    std::optional<QString> error;
  } good[] = {
      {R"({})", -1, std::nullopt, std::nullopt, std::nullopt},
      {R"({"id":null,"statusCode":null,"headers":null,"body":null,"error":null})", -1, std::nullopt, std::nullopt,
       std::nullopt},
      {R"({"id":"qrvo-1","statusCode":204,"headers":{"A":"1","b":""},"body":"","error":"e"})", 204,
       Headers{{"A", "1"}, {"b", ""}}, "", "e"},
      {R"({"statusCode":200,"statusCode":404,"body":"x","body":"y"})", 404, std::nullopt, "y", std::nullopt},
      {R"({"headers":{"a":"1","b":"2","a":"3"}})", -1, Headers{{"a", "3"}, {"b", "2"}}, std::nullopt, std::nullopt},
      {R"({"headers":{"a":1},"headers":{"b":"2"}})", -1, Headers{{"b", "2"}}, std::nullopt, std::nullopt},
      {R"({"headers":{}})", -1, Headers{}, std::nullopt, std::nullopt},
      // Unknown members of any shape, holding known names deeper down.
      {R"({"x":{"statusCode":"no","headers":[1]},"y":[{"body":3}],"statusCode":-1,"z":1.5,"w":true})", -1,
       std::nullopt, std::nullopt, std::nullopt},
      {R"({"body":"\u00e9\"\n","headers":{"\u4e2d":"\ud83d\ude00"}})", -1,
       Headers{{QStringLiteral("中"), QStringLiteral("\U0001F600")}}, QStringLiteral("é\"\n"), std::nullopt},
  };
  for (const auto& c : good) {
    const VuvaDarHttpResponse r = VuvaDarHttpResponse::fromJsonUtf8(c.json);
    EXPECT_EQ(r.statusCode, c.status) << c.json;
    EXPECT_EQ(r.headers, c.headers) << c.json;
    EXPECT_EQ(r.body, c.body) << c.json;
    EXPECT_EQ(r.error, c.error) << c.json;
    // The QString entry point has to read the same as the UTF-8 one; the headers are compared
    // because they hold text in both names and values.
    EXPECT_EQ(VuvaDarHttpResponse::fromJson(QString::fromUtf8(c.json)).headers, c.headers) << c.json;
  }
  // Broken syntax, an empty text, bytes that are not UTF-8 and a top level that is no object all
  // give one message. 200.0 is refused although its value is whole. With several wrong members the
  // fixed order of checks decides, not the order in the text: {"error":2,"body":false} names body.
  const struct {
    const char* json;
    const char* error;
  } bad[] = {
      {"[]", "answer is not a JSON object"},
      {R"([{"statusCode":200}])", "answer is not a JSON object"},
      {"3", "answer is not a JSON object"},
      {"", "answer is not a JSON object"},
      {R"({"statusCode":200} x)", "answer is not a JSON object"},
      {R"({"statusCode":200)", "answer is not a JSON object"},
      {"{\"body\":\"\xff\"}", "answer is not a JSON object"},
      {R"({"statusCode":200.0})", "member 'statusCode' is not an integer"},
      {R"({"statusCode":"200"})", "member 'statusCode' is not an integer"},
      {R"({"statusCode":{}})", "member 'statusCode' is not an integer"},
      {R"({"statusCode":"x","id":3})", "member 'id' is not a text"},
      {R"({"id":["a"]})", "member 'id' is not a text"},
      {R"({"body":1,"headers":[]})", "member 'headers' is not an object"},
      {R"({"headers":"a"})", "member 'headers' is not an object"},
      {R"({"headers":{"a":"1","b":{"c":"d"}}})", "header 'b' is not a text"},
      {R"({"headers":{"a":null}})", "header 'a' is not a text"},
      {R"({"error":2,"body":false})", "member 'body' is not a text"},
      {R"({"error":{}})", "member 'error' is not a text"},
      // The last value counts, also when it is the wrong one.
      {R"({"body":"x","body":1})", "member 'body' is not a text"},
  };
  for (const auto& c : bad) {
    try {
      VuvaDarHttpResponse::fromJsonUtf8(c.json);
      // Without this line an answer that is wrongly accepted would pass unnoticed, since the
      // message is compared only in the catch block.
      ADD_FAILURE() << "read: " << c.json;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error) << c.json;
    }
  }
}

class VuvaDarRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both settings are read while the service starts, so they must come before initialize.
    setBridgeSecretForTesting(kVectorSecret);
    qputenv(kVuvaDarPathVariable, CORVEL_TESTING_LIBRARY);
    service = waitOrThrow(VuvaDarService::initialize([](auto, auto&, auto&) {}));
  }
  void TearDown() override {
    // The service goes first, while the settings it was started with still stand.
    service.reset();
    qunsetenv(kVuvaDarPathVariable);
    setBridgeSecretForTesting(std::nullopt);
  }
  // initialize hands out the shell interface; the cast to the concrete class is not checked at run
  // time and relies on initialize having made that class.
  VuvaDarService& vuvadar() { return static_cast<VuvaDarService&>(*service); }
  std::shared_ptr<shell::VuvaDarService> service;
};

TEST_F(VuvaDarRequests, TheProxyAnswerBecomesTheRequestsProxyUrl) {
  const struct {
    QString answer;
    std::optional<QString> proxy;
  } cases[] = {
      {" proxy 127.0.0.1:7891 ", "http://127.0.0.1:7891"},
      {"PROXY localhost:7890", "http://127.0.0.1:7890"},
      {"http://LOCALHOST:7890", "http://127.0.0.1:7890"},
      {"DIRECT", std::nullopt},
      {"direct", std::nullopt},
      {"", std::nullopt},
      {"socks5://127.0.0.1:1080", "socks5://127.0.0.1:1080"},
  };
  // This has to run before the loop, which leaves a resolver set: without one there is no proxy.
  EXPECT_EQ(vuvadar().resolveProxyUrl(QUrl("http://h/")), std::nullopt);
  for (const auto& c : cases) {
    vuvadar().setProxyResolver([&c](const QUrl&) { return c.answer; });
    EXPECT_EQ(vuvadar().resolveProxyUrl(QUrl("http://h/")), c.proxy) << c.answer.toStdString();
  }
}

TEST(VuvaDarProxyRule, LoopbackAndAStoppedCoreGoDirectElseThePort) {
  std::vector<QString> lines;
  const VuvaDarLogSink log = [&lines](VuvaDarLogLevel, const QString& tag, const QString& message) {
    lines.push_back(tag + " / " + message);
  };
  // The checks rank in this order: a loopback target goes direct even with a running core and a
  // valid port, a stopped core goes direct even with port 7890, and port 0 counts as no port. Port
  // 1 is the smallest that is used.
  const struct {
    const char* uri;
    bool started;
    int port;
    const char* answer;
  } cases[] = {
      {"http://127.0.0.1:9090/x", true, 7890, "DIRECT"},
      {"https://api.example.test/", false, 7890, "DIRECT"},
      {"https://api.example.test/", true, 0, "DIRECT"},
      {"https://api.example.test/", true, 1, "PROXY localhost:1"},
      {"https://api.example.test/", true, 7891, "PROXY localhost:7891"},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseProxy(QUrl(c.uri), c.started, c.port, log), c.answer) << c.uri;
  ASSERT_EQ(lines.size(), 4u);  // loopback targets are not logged
  // The first row logs nothing, so the lines lag one behind the table: lines[0] belongs to the
  // stopped core and lines[3] to port 7891.
  EXPECT_TRUE(lines[0].endsWith(" proxy:DIRECT reason: not started"));
  EXPECT_TRUE(lines[1].endsWith(" proxy:DIRECT reason: port 0"));
  EXPECT_TRUE(lines[3].startsWith("ProxyResolver / find ") && lines[3].endsWith(" proxy:7891"));
}

TEST_F(VuvaDarRequests, ARequestReachesTheStandInAndAnExplicitProxyIsKept) {
  RoutedHttpServer origin;
  origin.route("POST", "/echo", [](const standins::HttpRequest& r) { return standins::HttpReply(201, r.body); });
  // An explicit proxy is never replaced; the resolver's would go nowhere.
  vuvadar().setProxyResolver([](const QUrl&) { return QString("PROXY 127.0.0.1:1"); });
  VuvaDarHttpRequest request;
  request.method = "POST";
  request.url = QString::fromStdString(origin.url("/echo"));
  request.body = "payload";
  request.proxyUrl = "";  // present and empty: no proxy
  const auto response = waitOrThrow(vuvadar().requestAsync(request));
  EXPECT_EQ(response.statusCode, 201) << response.error.value_or("").toStdString();
  EXPECT_EQ(response.body, "payload");

  // With the field unset the resolver is asked, and its answer points to a port where no proxy is
  // expected. The failure therefore shows that the resolver was used. It arrives as status -1 with
  // an error text, not as an exception.
  request.proxyUrl.reset();
  const auto proxied = waitOrThrow(vuvadar().requestAsync(request));
  EXPECT_EQ(proxied.statusCode, -1);
  EXPECT_TRUE(proxied.error);
}

TEST_F(VuvaDarRequests, ADownloadStopsAtItsOwnTimeLimit) {
  RoutedHttpServer origin;
  // Two seconds for the whole body.
  origin.routeRaw("GET", "/slow", [](const standins::HttpRequest&, HttpExchange& ex) {
    // Four bytes are promised but only two sent, so the client has to keep waiting for the rest
    // through the pause.
    ex.send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nab");
    ex.pause(std::chrono::seconds(2));
    ex.send("cd");
  });
  QTemporaryDir dir;
  // A limit of 1 second ends inside the 2 second pause, 3 seconds outlast it. Both runs write to
  // the same path, so the second also shows that a stopped download does not block the next.
  for (const auto& [limit, ok] : {std::pair{1, false}, std::pair{3, true}}) {
    FileDownloadRequest request{QString::fromStdString(origin.url("/slow")), dir.filePath("f"), std::nullopt, limit};
    const auto response = waitOrThrow(vuvadar().downloadToFile(request));
    // The status line arrives before the body stalls, so a 200 alone does not prove a complete
    // download; the error must be absent too.
    EXPECT_EQ(response.statusCode == 200 && !response.error, ok) << limit << " " << response.error.value_or("").toStdString();
    if (ok) {
      EXPECT_EQ(response.bytesWritten, 4);
    }
  }
}

TEST_F(VuvaDarRequests, DisposeEndsAHangingRequestAndLaterCallsFail) {
  RoutedHttpServer origin;
  origin.routeRaw("GET", "/hang", [](const standins::HttpRequest&, HttpExchange& ex) { ex.hang(); });
  VuvaDarHttpRequest request;
  request.url = QString::fromStdString(origin.url("/hang"));
  // The limit is far above the 5000 ms allowed below, so an early end can only come from dispose
  // and not from the time limit.
  request.timeoutSeconds = 60;
  auto pending = vuvadar().requestAsync(request);
  // Dispose must meet a request that is under way; without this wait it could run before the
  // request had reached the server.
  ASSERT_TRUE(origin.waitForRequests(1, std::chrono::seconds(5)));
  QElapsedTimer timer;
  timer.start();
  service->dispose();
  const auto response = waitOrThrow(std::move(pending));
  EXPECT_LT(timer.elapsed(), 5000);
  // A call caught by dispose still completes normally with -1, whereas one made afterwards throws
  // a StateError.
  EXPECT_EQ(response.statusCode, -1);
  EXPECT_THROW(waitOrThrow(vuvadar().requestAsync(request)), state::StateError);
}

// At exit the service hands back every call before it returns: none is left
// in the library or on its way back once the process goes on to end.
TEST_F(VuvaDarRequests, DisposeForExitHandsBackEveryCallBeforeItReturns) {
  RoutedHttpServer origin;
  origin.routeRaw("GET", "/hang", [](const standins::HttpRequest&, HttpExchange& ex) { ex.hang(); });
  VuvaDarHttpRequest request;
  request.url = QString::fromStdString(origin.url("/hang"));
  request.timeoutSeconds = 60;
  constexpr int kCalls = 6;
  std::vector<QCoro::Task<VuvaDarHttpResponse>> pending;
  // QCoro tasks run as soon as they are created, so all six calls are started before any is waited
  // for.
  for (int i = 0; i < kCalls; ++i) pending.push_back(vuvadar().requestAsync(request));
  // No call is ever answered, so six arrivals prove that the calls run side by side and do not
  // queue behind one another.
  ASSERT_TRUE(origin.waitForRequests(kCalls, std::chrono::seconds(10)));
  vuvadar().disposeForExit();
  for (auto& call : pending) {
    // Readiness is checked before waiting, because the wait itself would give a late call time to
    // finish and hide the delay.
    ASSERT_TRUE(call.isReady());
    EXPECT_EQ(waitOrThrow(std::move(call)).statusCode, -1);
  }
}

}  // namespace
}  // namespace qirvo::services
