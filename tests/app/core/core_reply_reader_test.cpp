// Reply lines read by their envelope, with the data decoded at once or on the
// reader's worker: what reaches which request, in which order, and what a line
// that cannot be read does.
#include <gtest/gtest.h>

#include <QSemaphore>

#include "app/core/process/core_reply_reader.h"
#include "app/core/protocol/core_envelope.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/state/async/fake_time.h"
#include "tests/support/async_probe.h"

using namespace qirvo;
using namespace std::chrono_literals;
using core::Json;

namespace {

TEST(ReplyEnvelope, ReadsWhatTheWholeLineSays) {
  enum Data { alone, unread, notAlone };  // read here / left unread, still the value alone / more than the value
  struct Row {
    const char* what;
    const char* line;
    bool read;  // an envelope is read; otherwise the line is for the whole-line decoder
    Data data = alone;
  };
  const Row rows[] = {
      {"the core's order, a text", R"({"method":"getConnections","data":"{\"connections\":[]}","id":"a","code":0})", true,
       unread},
      {"members by name", R"({"code":-1,"data":[1,2],"id":"a","method":"getProxies"})", true, unread},
      {"data last", R"({"id":"a","method":"getProxies","code":0,"data":{"x":{"y":[1]}}})", true, unread},
      {"data first", R"({"data":{"x":1},"method":"getProxies","id":"a"})", true, unread},
      {"an event", R"({"method":"message","data":{"type":"log","data":{}},"id":"","code":0})", true, unread},
      {"small data read whole", R"({"method":"getIsInit","data":true,"id":"a","code":0})", true},
      {"white space everywhere", R"( { "method" : "getIsInit" , "data" : -1.5e3 , "id" : "a" , "code" : null } )", true},
      {"no data", R"({"method":"getIsInit","id":"a"})", true},
      {"a member the app does not know", R"({"method":"getIsInit","data":1,"extra":"x","id":"a"})", true},
      {"an id written twice: the last counts", R"({"method":"getIsInit","id":"a","data":1,"id":"b"})", true},
      {"more than the data before the last members", R"({"method":"getProxies","data":{"k":1},"x":[1],"id":"a","code":0})",
       true, notAlone},
      {"an id with an escape", R"({"method":"getIsInit","data":1,"id":"a\"b"})", false},
      {"code 1", R"({"method":"getIsInit","data":1,"id":"a","code":1})", false},
      {"code as a text", R"({"method":"getIsInit","data":1,"id":"a","code":"0"})", false},
      {"an unknown method", R"({"method":"nope","data":1,"id":"a"})", false},
      {"an id that is a number", R"({"method":"getIsInit","data":1,"id":5})", false},
      {"no id", R"({"method":"getIsInit","data":1})", false},
      {"a null id", R"({"method":"getIsInit","data":1,"id":null})", false},
      {"two data members", R"({"method":"getIsInit","data":1,"id":"a","data":2})", false},
      {"an object before the data", R"({"method":"getIsInit","x":{},"data":1,"id":"a"})", false},
      {"no JSON", "not json", false},
      {"a list", "[1]", false},
      {"a broken member after the data", R"({"method":"getIsInit","data":1,"id":"a",})", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const QByteArrayView line(row.line);
    const auto envelope = core::readReplyEnvelope(line);
    ASSERT_EQ(envelope.has_value(), row.read);
    if (!envelope) continue;
    const core::ActionResult whole = core::decodeActionResultLine(line);
    EXPECT_EQ(envelope->method, whole.method);
    EXPECT_EQ(std::optional<std::string>(envelope->id), whole.id);
    EXPECT_EQ(envelope->code, whole.code);
    EXPECT_EQ(envelope->dataAlone, row.data == alone);
    const QByteArrayView data = envelope->data(line);
    const Json value = data.isEmpty() ? Json() : Json::parse(data.begin(), data.end(), nullptr, false);
    if (row.data == notAlone) EXPECT_TRUE(value.is_discarded());
    else EXPECT_EQ(value, whole.data.json());
  }
}

bool logged(const QString& part) {
  for (const QString& l : shell::viewerLogBuffer().lines())
    if (l.contains(part)) return true;
  return false;
}

class CoreReplyReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { shell::viewerLogBuffer().clear(); }
  // inlineBytes 0: every line with data is decoded on the worker.
  void makeReader(qsizetype inlineBytes) {
    reader = std::make_unique<core::CoreReplyReader>(
        table,
        core::CoreReplyReader::Handlers{.event = [this](core::CoreEvent e) { onEvent(std::move(e)); },
                                        .undecodable = [this](const QString& what) { undecodable.push_back(what); }},
        inlineBytes);
  }
  void line(const std::string& text) { reader->onLine(QByteArrayView(text.data(), qsizetype(text.size()))); }
  bool caughtUp() {
    bool done = false;
    reader->whenCaughtUp([&] { done = true; });
    return test::spinUntil([&] { return done; });
  }
  static const core::CoreReply& outcome(const async::Completer<core::CoreReply>& c) {
    return c.future().outcome()->value();
  }

  async::FakeTime time;
  core::CoreRequestTable table{time, 300ms};
  std::unique_ptr<core::CoreReplyReader> reader;
  std::vector<core::CoreEvent> events;
  std::function<void()> atEvent;
  QStringList undecodable;

 private:
  void onEvent(core::CoreEvent e) {
    events.push_back(std::move(e));
    if (atEvent) atEvent();
  }
};

TEST_F(CoreReplyReaderTest, DataThatCannotBeReadFailsOnlyItsRequest) {
  for (const qsizetype inlineBytes : {core::CoreReplyReader::kInlineDataBytes, qsizetype(0)}) {
    SCOPED_TRACE(inlineBytes);
    makeReader(inlineBytes);
    shell::viewerLogBuffer().clear();
    undecodable.clear();
    auto broken = table.add("broken");
    auto utf8 = table.add("utf8");
    auto fine = table.add("fine");
    line(R"({"method":"getProxies","data":{"x":tru},"id":"broken","code":0})");
    line("{\"method\":\"getProxies\",\"data\":\"\xff\",\"id\":\"utf8\",\"code\":0}");
    line(R"({"method":"getProxies","data":{"x":true},"id":"fine","code":0})");
    ASSERT_TRUE(caughtUp());
    ASSERT_TRUE(broken.isCompleted() && utf8.isCompleted() && fine.isCompleted());
    EXPECT_FALSE(outcome(broken));
    EXPECT_EQ(outcome(broken).failure(), core::CoreNoReply::undecodable);
    EXPECT_EQ(outcome(utf8).failure(), core::CoreNoReply::undecodable);
    EXPECT_EQ(*outcome(fine), Json::parse(R"({"x":true})"));
    EXPECT_TRUE(logged(QStringLiteral("[PROCESS] Failed to parse response: JSON parse error")));
    EXPECT_TRUE(logged(QStringLiteral("Dropped core output line that is not valid UTF-8 (")));
    ASSERT_EQ(undecodable.size(), 2);
    EXPECT_EQ(undecodable[1], QStringLiteral("invalid UTF-8"));
    EXPECT_EQ(table.size(), 0u);
  }
}

TEST_F(CoreReplyReaderTest, LinesBehindOneBeingDecodedWaitAndKeepTheirOrder) {
  makeReader(1024);
  QSemaphore gate;
  struct Open {  // never leave the worker blocked, whatever fails below
    QSemaphore& gate;
    ~Open() { gate.release(); }
  } open{gate};
  auto big = table.add("big", [&gate](Json&& data) -> std::any {
    gate.acquire();
    return data.size();
  });
  auto first = table.add("first");
  auto second = table.add("second");
  std::vector<std::pair<bool, bool>> repliedAtEvent;  // (first, second) done when each event was handed out
  atEvent = [&] { repliedAtEvent.emplace_back(first.isCompleted(), second.isCompleted()); };

  Json numbers = Json::array();
  for (int i = 0; i < 500; ++i) numbers.push_back(i);
  line(R"({"method":"getProxies","data":)" + numbers.dump() + R"(,"id":"big","code":0})");
  line(R"({"method":"getIsInit","data":1,"id":"first","code":0})");
  line(R"({"method":"message","data":{"type":"loaded","data":"p1"},"id":"","code":0})");
  line(R"({"method":"getIsInit","data":2,"id":"second","code":0})");
  line(R"({"method":"message","data":{"type":"loaded","data":"p2"},"id":"","code":0})");
  line(R"({"method":"getIsInit","data":3,"id":"stranger","code":0})");  // dropped at once
  bool caught = false;
  reader->whenCaughtUp([&] { caught = true; });
  QCoreApplication::processEvents();
  // The worker holds the first line: nothing behind it has taken effect.
  EXPECT_EQ(reader->backlog(), 6u);
  EXPECT_FALSE(big.isCompleted() || first.isCompleted() || second.isCompleted() || caught);
  EXPECT_TRUE(events.empty());

  gate.release();
  ASSERT_TRUE(test::spinUntil([&] { return caught; }));
  ASSERT_TRUE(big.isCompleted());
  const auto* size = outcome(big).decodedAs<std::size_t>();
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 500u);
  EXPECT_EQ(*outcome(first), 1);
  EXPECT_EQ(*outcome(second), 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].data.json(), "p1");
  EXPECT_EQ(events[1].data.json(), "p2");
  EXPECT_EQ(repliedAtEvent, (std::vector<std::pair<bool, bool>>{{true, false}, {true, true}}));
  EXPECT_EQ(reader->backlog(), 0u);
}

TEST_F(CoreReplyReaderTest, RepliesNobodyWaitsForAreDropped) {
  makeReader(core::CoreReplyReader::kInlineDataBytes);
  // Small data is read with the envelope: nothing is decoded.
  line(R"({"method":"getIsInit","data":true,"id":"stranger","code":0})");
  line(R"({"method":"getIsInit","data":true})");  // no id: matches nothing
  EXPECT_EQ(reader->backlog(), 0u);

  // A timed-out request's entry goes with its late reply.
  auto late = table.add("late");
  table.startTimeout("late", 10ms);
  time.advance(10ms);
  ASSERT_TRUE(late.isCompleted());
  ASSERT_EQ(table.size(), 1u);
  line(R"({"method":"getProxies","data":{"x":1},"id":"late","code":0})");
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(outcome(late).failure(), core::CoreNoReply::timedOut);

  // Large data may hide another id: it is decoded, and a broken one is
  // reported as before, without failing anybody.
  makeReader(0);
  auto waiting = table.add("waiting");
  line(R"({"method":"getProxies","data":"text","x":[],"id":"stranger"})");
  line(R"({"method":"getProxies","data":{"x":tru},"x":[],"id":"stranger"})");
  ASSERT_TRUE(caughtUp());
  EXPECT_FALSE(waiting.isCompleted());
  EXPECT_EQ(undecodable.size(), 1);
  EXPECT_TRUE(events.empty());
}

TEST_F(CoreReplyReaderTest, ALineWhoseDataIsNotAloneIsReadWhole) {
  for (const qsizetype inlineBytes : {core::CoreReplyReader::kInlineDataBytes, qsizetype(0)}) {
    SCOPED_TRACE(inlineBytes);
    makeReader(inlineBytes);
    auto a = table.add("a");
    auto b = table.add("b");
    auto c = table.add("c");
    line(R"({"method":"getProxies","data":{"k":1},"x":[1],"id":"a","code":0})");
    // The id read from the front is not the one that counts: the line goes to b.
    line(R"({"method":"getProxies","id":"c","data":{"k":2},"id":"b","x":[]})");
    ASSERT_TRUE(caughtUp());
    ASSERT_TRUE(a.isCompleted() && b.isCompleted());
    EXPECT_EQ(*outcome(a), Json::parse(R"({"k":1})"));
    EXPECT_EQ(*outcome(b), Json::parse(R"({"k":2})"));
    EXPECT_FALSE(c.isCompleted());
    table.failAll(core::CoreNoReply::stopped);
  }
  EXPECT_TRUE(undecodable.empty());
}

TEST_F(CoreReplyReaderTest, AReaderGoneWhileDecodingHandsOutNothing) {
  makeReader(0);
  auto pending = table.add("a");
  line(R"({"method":"getProxies","data":{"k":1},"id":"a","code":0})");
  line(R"({"method":"message","data":{"type":"loaded","data":"p"},"id":"","code":0})");
  reader.reset();
  // The worker takes lines in turn: once a later reader's line is through, the
  // decoding that was under way has ended too.
  makeReader(0);
  auto later = table.add("b");
  line(R"({"method":"getProxies","data":{"k":2},"id":"b","code":0})");
  ASSERT_TRUE(test::spinUntil([&] { return later.isCompleted(); }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(pending.isCompleted());
  EXPECT_TRUE(events.empty());
}

}  // namespace
