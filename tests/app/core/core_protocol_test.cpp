#include <gtest/gtest.h>

#include "app/core/process/core_child_process.h"
#include "app/core/protocol/core_client.h"
#include "app/core/protocol/core_start_errors.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/state/async/fake_time.h"
#include "tests/support/async_probe.h"

using namespace qirvo;
using namespace std::chrono_literals;
using core::ActionMethod;
using core::Json;

namespace {

TEST(CoreProtocol, ActionLineAndParamsHaveTheirExactJson) {
  EXPECT_EQ(core::encodeActionLine({ActionMethod::getTraffic, false, "getTraffic#1abc", true}),
            R"({"method":"getTraffic","data":false,"id":"getTraffic#1abc","silent":true})");
  EXPECT_EQ(core::encodeActionLine({ActionMethod::startListener, {}, "x", false}),
            R"({"method":"startListener","data":null,"id":"x","silent":false})");
  EXPECT_EQ((core::InitParams{"/h", 7}.toJson().dump()), R"({"home-dir":"/h","version":7})");
  EXPECT_EQ((core::ChangeProxyParams{"G", "P"}.toJson().dump()), R"({"group-name":"G","proxy-name":"P"})");
  core::SetupParams setup;
  setup.selectedMap = records::Map<std::string, std::string>{{"G", "P"}};
  setup.testUrl = "http://t";
  setup.config = "{}";
  EXPECT_EQ(setup.toJson().dump(),
            R"({"selected-map":{"G":"P"},"test-url":"http://t","ios-packet-tunnel-system-proxy":false,)"
            R"("ios-packet-tunnel-include-all-networks":false,"config":"{}"})");
  core::UpdateParams update;
  update.tun = config::Tun{}.forRouteMode(state::RouteMode::bypassPrivate);
  update.mixedPort = 7890;
  EXPECT_EQ(update.toJson().dump(),
            R"({"tun":{"enable":false,"device":"QirvoVPN","mtu":9000,"auto-route":true,"stack":"mixed",)"
            R"("dns-hijack":["any:53"],"route-address":[]},"mixed-port":7890,"port":0,"socks-port":0,"redir-port":0,"tproxy-port":0,"allow-lan":false,)"
            R"("find-process-mode":"always","mode":"rule","log-level":"error","ipv6":false})");
  int polling = 0;
  for (auto m : enums::enumValues<ActionMethod>()) polling += core::isPollingAction(m);
  EXPECT_EQ(polling, 5);
  EXPECT_EQ(enums::enumCount<ActionMethod>(), 43u);
}

TEST(CoreProtocol, ActionResultDecodingRules) {
  auto r = core::ActionResult::fromJson(Json::parse(R"({"method":"getIsInit","data":true,"id":"a"})"));
  EXPECT_EQ(r.code, state::ResultType::success);
  EXPECT_EQ(r.data.json(), true);
  EXPECT_EQ(core::ActionResult::fromJson(Json::parse(R"({"method":"getIsInit","code":-1})")).code, state::ResultType::error);
  EXPECT_FALSE(core::ActionResult::fromJson(Json::parse(R"({"method":"message"})")).id);
  for (const char* bad : {R"({"method":"getIsInit","code":1})", R"({"method":"nope","id":"a"})", R"({"id":"a"})",
                          R"({"method":"getIsInit","id":5})"}) {
    EXPECT_THROW(core::ActionResult::fromJson(Json::parse(bad)), records::DecodeError) << bad;
  }
  EXPECT_THROW(core::CoreEvent::fromJson(Json::parse(R"({"type":"other"})")), records::DecodeError);

  // The transport's decoder of reply lines keeps the record's rules.
  for (const char* line : {R"({"method":"getIsInit","data":true,"id":"a"})", R"({"method":"getIsInit","code":-1})",
                           R"({"method":"message","id":"","data":{"type":"log"},"code":0})", R"({"method":"getConfig","code":null})",
                           R"({"method":"getIsInit","id":null})", R"({"method":"getIsInit","code":1})",
                           R"({"method":"nope","id":"a"})", R"({"id":"a"})", R"({"method":"getIsInit","id":5})",
                           R"({"method":7})", R"({"method":"getIsInit","code":"0"})", R"({"method":"getIsInit","code":0.5})"}) {
    SCOPED_TRACE(line);
    std::optional<core::ActionResult> viaRecord;
    try {
      viaRecord = core::ActionResult::fromJson(Json::parse(line));
    } catch (const records::DecodeError&) {
    }
    if (!viaRecord) {
      EXPECT_THROW(core::decodeActionResult(Json::parse(line)), records::DecodeError);
      continue;
    }
    EXPECT_EQ(core::decodeActionResult(Json::parse(line)), *viaRecord);
  }
}

// A client whose transport is scripted by the test.
class FakeClient : public core::CoreClient {
 public:
  explicit FakeClient(async::TimerFactory& t) : CoreClient(t) { readyCompleter.markHandled(); }
  async::Completer<void> readyCompleter;
  std::vector<std::pair<ActionMethod, Json>> sent;
  std::optional<Json> answer;
  async::Completer<void> ready() const override { return readyCompleter; }
  QCoro::Task<core::CoreReply> request(ActionMethod m, std::optional<std::chrono::milliseconds>, Json data) override {
    sent.emplace_back(m, data);
    co_return answer;
  }
};

TEST(CoreClientTest, NoReplyValuesAndDataSent) {
  async::FakeTime time;
  FakeClient c(time);
  c.readyCompleter.complete();
  auto run = [&](auto task) {
    auto p = test::startProbe(std::move(task));
    test::spinUntil([&] {
      time.flush();
      return p.done();
    });
    return p.value();
  };
  EXPECT_EQ(run(c.setupConfig({})), QStringLiteral("核心服务没有响应 setupConfig"));
  EXPECT_EQ(run(c.updateConfig({})), QString());
  EXPECT_FALSE(run(c.getIsInit()));
  EXPECT_EQ(run(c.getIsInitWithin(1s)), std::nullopt);
  EXPECT_EQ(run(c.getProxies()), Json::object());
  EXPECT_EQ(run(c.setMacOsNetworkServiceDns(QStringLiteral("{}"))), Json::object());
  const QString delay = run(c.asyncTestDelay(QStringLiteral("http://t"), QStringLiteral("P")));
  EXPECT_EQ(delay.toStdString(), R"({"name":"P","url":"http://t","value":-1})");
  EXPECT_EQ(c.sent.back().second, R"({"proxy-name":"P","timeout":5000,"test-url":"http://t"})");
  run(c.getTraffic());
  EXPECT_EQ(c.sent.back().second, false);
  run(c.sideLoadExternalProvider(QStringLiteral("p"), QStringLiteral("d")));
  EXPECT_EQ(c.sent.back().second, R"({"providerName":"p","data":"d"})");
  c.answer = Json("applied?");
  EXPECT_EQ(run(c.setupConfig({})), QStringLiteral("applied?"));
  c.answer = Json(true);
  EXPECT_TRUE(run(c.startListener()));
}

TEST(CoreClientTest, InvokeWaitsForReadinessAndSurvivesFailedStarts) {
  async::FakeTime time;
  FakeClient c(time);
  c.answer = Json(true);
  auto unbounded = test::startProbe(c.getIsInit());
  auto bounded = test::startProbe(c.getIsInitWithin(500ms));
  time.advance(499ms);
  EXPECT_FALSE(unbounded.done());
  EXPECT_FALSE(bounded.done());
  time.advance(1ms);
  ASSERT_TRUE(bounded.done());
  EXPECT_EQ(bounded.value(), std::nullopt);  // the wait for readiness timed out

  // Interrupted by a new start: moves to the new readiness.
  auto old = c.readyCompleter;
  c.readyCompleter = async::Completer<void>();
  old.completeError(core::CoreStartInterrupted());
  time.flush();
  EXPECT_FALSE(unbounded.done());
  c.readyCompleter.completeError(core::CoreStartException(QStringLiteral("failed")));
  time.flush();
  ASSERT_TRUE(unbounded.done());
  EXPECT_FALSE(unbounded.value());
  EXPECT_TRUE(c.sent.empty());
}

// A client without a start phase keeps the default readiness.
class NoStartClient : public core::CoreClient {
 public:
  explicit NoStartClient(async::TimerFactory& t) : CoreClient(t) {}
  QCoro::Task<core::CoreReply> request(ActionMethod, std::optional<std::chrono::milliseconds>, Json) override {
    co_return core::CoreReply(Json(true));
  }
};

TEST(CoreClientTest, ClientsWithoutAStartPhaseShareOneReadySignalThatIsAlreadyComplete) {
  async::FakeTime time;
  NoStartClient a(time), b(time);
  EXPECT_TRUE(a.ready().isCompleted());
  EXPECT_EQ(a.ready(), b.ready());
  FakeClient own(time);
  EXPECT_FALSE(own.ready() == a.ready());
  // Nothing to wait for: the request goes out on the first turn.
  auto reply = test::startProbe(a.getIsInitWithin(1ms));
  test::spinUntil([&] {
    time.flush();
    return reply.done();
  });
  ASSERT_TRUE(reply.done());
  EXPECT_EQ(reply.value(), std::optional<bool>(true));
}

TEST(CoreClientTest, DecodeCoreJsonChecksTheType) {
  shell::viewerLogBuffer().clear();
  EXPECT_TRUE(core::decodeCoreJson(QStringLiteral("getTraffic"), QStringLiteral(R"({"up":1})")));
  EXPECT_FALSE(core::decodeCoreJson(QStringLiteral("getTraffic"), QStringLiteral("[1]")));
  EXPECT_TRUE(core::decodeCoreJson(QStringLiteral("getExternalProviders"), QStringLiteral("[1]"), core::CoreJsonType::array));
  EXPECT_FALSE(core::decodeCoreJson(QStringLiteral("getConnections"), QStringLiteral("{secret")));
  const QStringList lines = shell::viewerLogBuffer().lines();
  EXPECT_TRUE(lines.join('\n').contains(QStringLiteral("[CORE] getConnections json.decode 失败: ")));
  EXPECT_FALSE(lines.join('\n').contains(QStringLiteral("secret")));
}

TEST(CoreClientTest, ConnectionsAreReadFromTheReplyText) {
  async::FakeTime time;
  FakeClient c(time);
  c.readyCompleter.complete();
  const std::string one =
      R"({"connections":[{"id":"c1","start":"2024-05-01T16:30:00Z","metadata":{},"chains":["P"],"rule":"MATCH"}],)"
      R"("uploadTotal":10,"downloadTotal":20})";
  struct Row {
    const char* what;
    std::optional<Json> reply;
    std::size_t connections;  // when read
    bool read;
    const char* warning;  // nullptr: none
  };
  const Row rows[] = {
      {"a snapshot", Json(one), 1, true, nullptr},
      {"no connections", Json(R"({"uploadTotal":1})"), 0, true, nullptr},
      {"no reply", std::nullopt, 0, false, nullptr},
      {"an empty text", Json(""), 0, false, nullptr},
      {"data that is no text", Json::object(), 0, false, nullptr},
      {"no JSON", Json("{secret"), 0, false, "[CORE] getConnections json.decode 失败: JSON parse error"},
      {"no object", Json("[1]"), 0, false, "[CORE] getConnections json.decode 失败: unexpected array"},
      {"a connection without an id", Json(R"({"connections":[{"start":"2024-05-01T16:30:00Z"}]})"), 0, false,
       "[CORE] getConnections json.decode 失败: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    shell::viewerLogBuffer().clear();
    c.answer = row.reply;
    auto p = test::startProbe(c.getConnections());
    test::spinUntil([&] {
      time.flush();
      return p.done();
    });
    ASSERT_TRUE(p.done());
    const auto snapshot = p.value();
    ASSERT_EQ(snapshot.has_value(), row.read);
    if (snapshot) {
      EXPECT_EQ(snapshot->connections.size(), row.connections);
    }
    if (row.connections) {
      EXPECT_EQ(snapshot->connections[0].id, "c1");
      EXPECT_EQ(snapshot->downloadTotal, 20);
    }
    const QString lines = shell::viewerLogBuffer().lines().join('\n');
    if (row.warning) EXPECT_TRUE(lines.contains(QString::fromUtf8(row.warning))) << lines.toStdString();
    else EXPECT_FALSE(lines.contains(QStringLiteral("json.decode"))) << lines.toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral("secret")));
  }
}

}  // namespace

TEST(CoreLineFraming, SplitsOnLfCrLfAndCr) {
  struct Case {
    const char* chunk;
    bool atEnd;
    std::vector<QByteArray> lines;
    const char* rest;
  };
  const Case cases[] = {
      {"a\nb\r\nc\rd", false, {"a", "b", "c"}, "d"},
      {"a\nb\r\nc\rd", true, {"a", "b", "c", "d"}, ""},
      {"a\r", false, {}, "a\r"},  // the LF of a CR LF may be in the next chunk
      {"a\r", true, {"a"}, ""},
      {"\n\n", false, {"", ""}, ""},
      {"x\ry\n", false, {"x", "y"}, ""},
      {"no end", false, {}, "no end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunk);
    QByteArray buffer(c.chunk);
    std::vector<QByteArray> lines;
    core::takeLines(buffer, c.atEnd, [&](QByteArrayView line) { lines.push_back(line.toByteArray()); });
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(buffer, QByteArray(c.rest));
  }
}

TEST(CoreLineFraming, ChunksGiveTheLinesOfTheWholeStream) {
  // A search that goes on where the last chunk ended must find what one search
  // over the whole stream finds, wherever the chunks break (between a CR and
  // its LF too).
  for (const QByteArray& whole : {QByteArray("ab\r\ncd\ref\n\ngh"), QByteArray("x\r"), QByteArray("\r\r\n\n"),
                                 QByteArray("one long line without an end")}) {
    SCOPED_TRACE(whole.toStdString());
    std::vector<QByteArray> expected;
    QByteArray all = whole;
    core::takeLines(all, true, [&](QByteArrayView line) { expected.push_back(line.toByteArray()); });
    for (qsizetype i = 0; i <= whole.size(); ++i) {
      for (qsizetype j = i; j <= whole.size(); ++j) {
        std::vector<QByteArray> lines;
        const auto take = [&](QByteArrayView line) { lines.push_back(line.toByteArray()); };
        QByteArray buffer;
        qsizetype scanned = 0;
        buffer += whole.first(i);
        core::takeLines(buffer, false, take, &scanned);
        buffer += whole.sliced(i, j - i);
        core::takeLines(buffer, false, take, &scanned);
        buffer += whole.sliced(j);
        core::takeLines(buffer, true, take, &scanned);
        EXPECT_EQ(lines, expected) << "chunks end at " << i << " and " << j;
        EXPECT_TRUE(buffer.isEmpty());
      }
    }
  }
}
