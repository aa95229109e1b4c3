// The HTTPDNS state in process: results, events, status, and the retirement of a
// replaced tree after its delay.
#include <gtest/gtest.h>

#include <thread>

#include "httplib/client/httpdns_state.h"
#include "tests/httplib/resolverset/fake_transport.h"

namespace corvel {
namespace {

const std::string kConfig =
    R"({"enabled":true,"version":1,"root":" a ","nodes":[{"id":"a","kind":"transport","uri":"fake://a"}]})";

class State : public ::testing::Test {
 protected:
  std::shared_ptr<vostrel::test::FakeWorld> world = std::make_shared<vostrel::test::FakeWorld>();
  LogEvents events;
  int idleCloses = 0;
  std::unique_ptr<HttpdnsState> make(Duration retire) {
    HttpdnsSettings s;
    s.retireDelay = retire;
    s.closeIdleConnections = [this] { ++idleCloses; };
    s.registerTransports = [w = world](auto& r) { vostrel::test::registerFake(r, w); };
    return std::make_unique<HttpdnsState>(events, std::move(s));
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : events.recentEvents()) out.push_back(e.level + " " + e.msg);
    return out;
  }
};

TEST_F(State, OffByDefaultAndFailuresKeepTheActiveState) {
  auto state = make(std::chrono::seconds(30));
  EXPECT_EQ(state->getHTTPDNSStatus(), R"({"enabled":false,"recentEvents":[]})");
  EXPECT_EQ(state->setHTTPDNSConfig(R"({"enabled":false,"root":"x"})"), R"({"ok":true})");
  EXPECT_TRUE(messages().empty());
  ASSERT_EQ(state->setHTTPDNSConfig(kConfig), R"({"ok":true})");
  EXPECT_EQ(messages().back(), "info HTTPDNS config applied: 1 nodes, root= a ");
  const Json status = *parseJson(state->getHTTPDNSStatus());
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["nodeCount"], 1);
  EXPECT_EQ(status["root"], " a ");
  EXPECT_EQ(status["configuredAt"].get<std::string>().size(), std::string("2026-01-01T00:00:00+00:00").size() -
                                                                  (status["configuredAt"].get<std::string>().back() == 'Z' ? 5 : 0));

  EXPECT_EQ(state->setHTTPDNSConfig(R"({"enabled":true,"root":"a","nodes":[]})"),
            R"({"ok":false,"error":"unsupported resolver config version 0"})");
  EXPECT_EQ(messages().back(), "error resolver build failed: unsupported resolver config version 0");
  const std::string parse = state->setHTTPDNSConfig(R"({"enabled":true,"root":"secret-token)");
  EXPECT_EQ(parse.find("config parse failed: json: "), std::string(R"({"ok":false,"error":")").size()) << parse;
  EXPECT_EQ(parse.find("secret-token"), std::string::npos);  // kind and position only
  EXPECT_TRUE(state->active());
  EXPECT_TRUE(state->hostResolver());

  EXPECT_EQ(state->setHTTPDNSConfig(""), R"({"ok":true})");
  EXPECT_EQ(messages().back(), "info HTTPDNS disabled");
  EXPECT_FALSE(state->hostResolver());
  EXPECT_EQ(idleCloses, 2);
}

// The envelope hands `nodes` on unread, so a value that is not an array fails in
// the resolver-set build, not in the envelope's parse.
TEST_F(State, NodesThatAreNotAnArrayFailInTheResolverSetBuild) {
  auto state = make(std::chrono::seconds(30));
  ASSERT_EQ(state->setHTTPDNSConfig(kConfig), R"({"ok":true})");
  for (const std::string nodes : {R"("a")", R"({"id":"a"})", "5", "true"}) {
    const std::string result =
        state->setHTTPDNSConfig(R"({"enabled":true,"version":1,"root":"a","nodes":)" + nodes + "}");
    const Json j = *parseJson(result);
    ASSERT_EQ(j["ok"], false) << nodes;
    const std::string error = j["error"];
    EXPECT_EQ(error.rfind("decode resolver config: ", 0), 0u) << nodes << ": " << error;
    EXPECT_EQ(messages().back(), "error resolver build failed: " + error) << nodes;
    EXPECT_EQ((*parseJson(state->getHTTPDNSStatus()))["nodeCount"], 1) << nodes;  // the old state stays
  }
}

TEST_F(State, AReplacedTreeIsClosedAfterTheDelay) {
  auto state = make(std::chrono::milliseconds(150));
  world->set("h.test", vostrel::kTypeA, vostrel::Records{{vostrel::kTypeA, "192.0.2.7", 5}});
  world->set("h.test", vostrel::kTypeAAAA, vostrel::Records{});
  ASSERT_EQ(state->setHTTPDNSConfig(kConfig), R"({"ok":true})");
  auto resolve = state->hostResolver();
  ASSERT_EQ(state->setHTTPDNSConfig(kConfig), R"({"ok":true})");
  EXPECT_EQ(world->builtCount("a"), 2);
  EXPECT_EQ(world->closedCount("a"), 0);
  // A request that took the old state keeps working until it is retired.
  EXPECT_EQ(*resolve(Context::background(), "h.test"), std::vector<std::string>{"192.0.2.7"});
  for (int i = 0; i < 200 && world->closedCount("a") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(world->closedCount("a"), 1);
  // Both failures, in the order they arrived.
  const std::string text = state->hostResolver()(Context::background(), "nothing.test").error().text();
  const std::string a = "A query failed: no answer for nothing.test", aaaa = "AAAA query failed: no answer for nothing.test";
  EXPECT_TRUE(text == "DNS lookup failed for nothing.test: " + a + "\n" + aaaa ||
              text == "DNS lookup failed for nothing.test: " + aaaa + "\n" + a)
      << text;
}

}  // namespace
}  // namespace corvel
