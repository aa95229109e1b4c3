// The collector's envelope reading and its scripted answers.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/tools/standins/http/raw_exchange.h"
#include "tools/standins/crash/crash_collector.h"

namespace qirvo::standins {
namespace {

std::string post(uint16_t port, const std::string& path, const std::string& body, const std::string& auth = {},
                 std::chrono::milliseconds readLimit = std::chrono::milliseconds(2000)) {
  std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!auth.empty()) request += "X-Sentry-Auth: " + auth + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return test::rawExchange(port, request, readLimit);
}

TEST(CrashCollectorTest, SplitsEnvelopesIntoTheirItems) {
  // A payload may hold line feeds when its length is given; without one it
  // runs to the end of its line.
  const std::string body =
      "{\"event_id\":\"abc\"}\n"
      "{\"type\":\"event\",\"length\":13}\n"
      "{\"level\":\"x\"}\n"
      "{\"type\":\"attachment\",\"length\":5,\"filename\":\"a.txt\"}\n"
      "a\nb\nc\n"
      "{\"type\":\"log\"}\n"
      "{\"items\":[]}";
  const CollectedEnvelope e = parseEnvelope(body);
  EXPECT_EQ(e.header["event_id"], "abc");
  ASSERT_EQ(e.items.size(), 3u);
  EXPECT_EQ(e.item("event")->json()["level"], "x");
  EXPECT_EQ(e.item("attachment")->payload, "a\nb\nc");
  EXPECT_EQ(e.item("log")->json()["items"], ScenarioJson::array());
  EXPECT_EQ(e.item("session"), nullptr);

  // An empty payload of length 0, at the very end.
  const CollectedEnvelope last = parseEnvelope("{}\n{\"type\":\"attachment\",\"length\":0}\n");
  ASSERT_EQ(last.items.size(), 1u);
  EXPECT_EQ(last.items[0].payload, "");

  for (const char* bad : {"not json\n", "{}\nnot json\n", "{}\n{\"type\":\"event\",\"length\":50}\n{}",
                          "{}\n{\"type\":\"event\",\"length\":-1}\n{}"})
    EXPECT_THROW(parseEnvelope(bad), std::invalid_argument) << bad;
}

TEST(CrashCollectorTest, RecordsEachEnvelopeWithItsProjectKeyAndAnswer) {
  CrashCollector collector;
  const std::string envelope = "{\"dsn\":\"d\"}\n{\"type\":\"event\",\"length\":2}\n{}\n";
  const std::string answer = post(collector.port(), "/api/2/envelope/", envelope,
                                  "Sentry sentry_version=7, sentry_client=c/1, sentry_key=k123");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;

  collector.setFault(CrashCollector::Fault::serverError);
  EXPECT_EQ(post(collector.port(), "/api/2/envelope/", envelope).rfind("HTTP/1.1 500", 0), 0u);
  EXPECT_NE(post(collector.port(), "/api/2/store/", envelope).find("404"), std::string::npos)
      << "only the envelope endpoint is the collector's";

  const auto got = collector.envelopes();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].project, "2");
  EXPECT_EQ(got[0].authValue("sentry_key"), "k123");
  EXPECT_EQ(got[0].authValue("sentry_client"), "c/1");
  EXPECT_EQ(got[0].authValue("missing"), "");
  EXPECT_EQ(got[0].status, 200);
  EXPECT_EQ(got[1].status, 500);
  EXPECT_EQ(got[0].items.size(), 1u);
}

TEST(CrashCollectorTest, HangsCutsAndIsReachedOnlyAtItsOwnPort) {
  CrashCollector collector(CrashCollector::Fault::hang);
  const auto hung = post(collector.port(), "/api/2/envelope/", "{}\n", {}, std::chrono::milliseconds(200));
  EXPECT_EQ(hung, "") << "no answer within the read limit";
  collector.setFault(CrashCollector::Fault::cut);
  const auto cut = post(collector.port(), "/api/2/envelope/", "{}\n", {});
  EXPECT_EQ(cut.rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_EQ(cut.substr(cut.find("\r\n\r\n") + 4), "") << "the body never comes";
  EXPECT_TRUE(collector.waitForEnvelopes(2, std::chrono::milliseconds(1000)));

  EXPECT_EQ(collector.dsn("k"), "http://k@127.0.0.1:" + std::to_string(collector.port()) + "/2");
  const std::string down = CrashCollector::refusingDsn("k");
  const auto port = static_cast<uint16_t>(std::stoi(down.substr(down.rfind(':') + 1)));
  EXPECT_EQ(post(port, "/api/2/envelope/", "{}\n"), "") << "nobody listens there";
}

}  // namespace
}  // namespace qirvo::standins
