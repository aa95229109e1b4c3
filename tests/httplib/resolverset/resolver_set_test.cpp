// Resolver sets: reading, every validation rule with its text, and the build
// (shared nodes built once, everything built closed once when a later node fails).
#include <gtest/gtest.h>

#include "httplib/vostrel/resolverset/dialer.h"
#include "httplib/vostrel/resolverset/resolver_set_config.h"
#include "tests/httplib/resolverset/fake_transport.h"

namespace corvel::vostrel::resolverset {
namespace {

std::string set(const std::string& root, const std::string& nodes) {
  return R"({"version":1,"root":")" + root + R"(","nodes":[)" + nodes + "]}";
}
const std::string kA = R"({"id":"a","kind":"transport","uri":"fake://a"})";
const std::string kB = R"({"id":"b","kind":"transport","uri":"fake://b"})";
std::string strategyNode(const std::string& id, const std::string& strategy, const std::string& children) {
  return R"({"id":")" + id + R"(","kind":"strategy","strategy":)" + strategy + R"(,"children":)" + children + "}";
}

TEST(ResolverSetConfig, ValidationMessages) {
  struct Case {
    std::string json, error;
  } cases[] = {
      {R"({"root":"a","nodes":[)" + kA + "]}", "unsupported resolver config version 0"},
      {R"({"version":1,"root":"a","nodes":[]})", "resolver config requires at least one node"},
      {set("  ", kA), "resolver config root cannot be empty"},
      {set("a", kA + R"(,{"id":" ","kind":"transport","uri":"fake://x"})"), "resolver node 1 is missing an id"},
      {set("a", kA + R"(,{"id":" a ","kind":"transport","uri":"fake://x"})"), "resolver node \"a\" is defined more than once"},
      {set("z", kA), "resolver config root \"z\" does not exist"},
      {set("a", R"({"id":"a","kind":"transport"})"), "node \"a\": transport node requires uri"},
      {set("a", R"({"id":"a","kind":"transport","uri":"fake://a","child":"a"})"), "node \"a\": transport node may only define uri"},
      {set("s", R"({"id":"s","kind":"strategy","children":["a"]},)" + kA), "node \"s\": strategy node requires strategy config"},
      {set("s", strategyNode("s", R"({"type":"race"})", "[]")), "node \"s\": strategy node requires at least one child"},
      {set("s", strategyNode("s", R"({"type":"race","min_agreement":2})", R"(["a"])") + "," + kA),
       "node \"s\": race strategy does not accept min_agreement or ignore_ttl"},
      {set("s", strategyNode("s", R"({"type":"fallback","alpha":0.5})", R"(["a"])") + "," + kA),
       "node \"s\": fallback strategy does not accept extra parameters"},
      {set("s", strategyNode("s", R"({"type":"race"})", R"([{"id":"a","cost_bias":"20ms"}])") + "," + kA),
       "node \"s\": race strategy children do not accept cost_bias"},
      {set("s", strategyNode("s", R"({"type":"compare","alpha":0.5})", R"(["a"])") + "," + kA),
       "node \"s\": compare strategy does not accept adaptive hedge parameters"},
      {set("s", strategyNode("s", R"({"type":"compare","min_agreement":1})", R"(["a"])") + "," + kA),
       "node \"s\": compare strategy does not accept min_agreement"},
      {set("s", strategyNode("s", R"({"type":"consensus","min_agreement":-1})", R"(["a"])") + "," + kA),
       "node \"s\": consensus.min_agreement must be >= 0"},
      {set("s", strategyNode("s", R"({"type":"adaptive_hedge","ignore_ttl":true})", R"(["a"])") + "," + kA),
       "node \"s\": adaptive_hedge strategy does not accept min_agreement or ignore_ttl"},
      {set("s", strategyNode("s", R"({"type":"adaptive_hedge","beta":-1})", R"(["a"])") + "," + kA),
       "node \"s\": adaptive_hedge.beta must be >= 0"},
      {set("s", strategyNode("s", R"({"type":"adaptive_hedge","cooldown":"-1s"})", R"(["a"])") + "," + kA),
       "node \"s\": adaptive_hedge.cooldown must be >= 0"},
      {set("s", strategyNode("s", R"({"type":"adaptive_hedge"})", R"([{"id":"a","cost_bias":"-20ms"}])") + "," + kA),
       "node \"s\": adaptive_hedge.children.cost_bias must be >= 0"},
      {set("s", strategyNode("s", R"({"type":"vote"})", R"(["a"])") + "," + kA), "node \"s\": unknown strategy type \"vote\""},
      {set("s", strategyNode("s", R"({"type":"race"})", R"(["a","q"])") + "," + kA), "node \"s\": unknown child \"q\""},
      {set("s", strategyNode("s", R"({"type":"race"})", R"([" "])") + "," + kA),
       "node \"s\": strategy node child id cannot be empty"},
      {set("c", R"({"id":"c","kind":"cache","child":"a"},)" + kA), "node \"c\": cache node requires cache config"},
      {set("c", R"({"id":"c","kind":"cache","cache":{"size":1}})"), "node \"c\": cache node requires child"},
      {set("c", R"({"id":"c","kind":"cache","cache":{"size":-1},"child":"a"},)" + kA), "node \"c\": cache.size must be >= 0"},
      {set("c", R"({"id":"c","kind":"cache","cache":{"size":1,"min_ttl":"10m","max_ttl":"1m"},"child":"a"},)" + kA),
       "node \"c\": cache.max_ttl must be greater than or equal to cache.min_ttl"},
      {set("c", R"({"id":"c","kind":"cache","cache":{"size":1},"child":"a","uri":"fake://c"},)" + kA),
       "node \"c\": cache node may only define cache and child"},
      {set("x", R"({"id":"x","kind":"resolver"})"), "node \"x\": unknown resolver node kind \"resolver\""},
      {set("s", strategyNode("s", R"({"type":"race"})", R"(["s"])")), "resolver graph contains a cycle at node \"s\""},
      {set("c", R"({"id":"c","kind":"cache","cache":{"size":1},"child":"s"},)" +
                    strategyNode("s", R"({"type":"race"})", R"(["c"])")),
       "resolver graph contains a cycle at node \"c\""},
      {set("a", kA + "," + kB), "resolver node \"b\" is unreachable from root \"a\""},
      {set("a", kA) + " {}", "decode resolver config: multiple JSON values"},
  };
  for (const auto& c : cases) {
    auto r = ParseResolverSetConfig(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().text(), c.error) << c.json;
  }
  auto trailing = ParseResolverSetConfig(set("a", kA) + " {");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().text().rfind("decode resolver config: json: ", 0), 0u) << trailing.error().text();
  auto bad = ParseResolverSetConfig("{\"version\":\"1\"}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text().rfind("decode resolver config: ", 0), 0u);
}

TEST(ResolverSetConfig, NormalisationAndValidSets) {
  const std::string valid[] = {
      set(" r ", R"({"id":"r","kind":" Transport ","uri":"fake://a"})"),
      set("s", strategyNode("s", R"({"type":" Compare ","ignore_ttl":true})", R"(["a","a"])") + "," + kA),
      set("c", R"({"id":"c","kind":"cache","cache":{"size":8,"min_ttl":"10m","max_ttl":"0"},"child":"a"},)" + kA),
      set("h", strategyNode("h", R"({"type":"adaptive_hedge","cooldown":" 1m30s ","alpha":0.3})",
                            R"([{"id":"a","cost_bias":"20ms"},"b"])") + "," + kA + "," + kB),
  };
  for (const auto& v : valid) {
    auto r = ParseResolverSetConfig(v);
    EXPECT_TRUE(r) << v << ": " << r.error().text();
  }
  // A bare id and an object with only that id are the same child.
  auto a = ParseResolverSetConfig(set("s", strategyNode("s", R"({"type":"race"})", R"(["a"])") + "," + kA));
  auto b = ParseResolverSetConfig(set("s", strategyNode("s", R"({"type":"race"})", R"([{"id":"a"}])") + "," + kA));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(writeResolverSetConfig(*a), writeResolverSetConfig(*b));
}

class Build : public ::testing::Test {
 protected:
  std::shared_ptr<test::FakeWorld> world = std::make_shared<test::FakeWorld>();
  std::unique_ptr<transport::TransportResolverRegistry> registry = transport::NewTransportResolverRegistry();
  BuildOptions options;
  void SetUp() override {
    test::registerFake(*registry, world);
    options.TransportRegistry = registry.get();
  }
};

TEST_F(Build, SharedNodesAreBuiltAndClosedOnce) {
  const std::string json =
      set("root", strategyNode("root", R"({"type":"fallback"})", R"(["c","s"])") + "," +
                      R"({"id":"c","kind":"cache","name":"front","cache":{"size":4},"child":"a"},)" +
                      strategyNode("s", R"({"type":"race"})", R"(["a","b"])") + "," + kA + "," + kB);
  world->set("h.test", kTypeA, Records{{kTypeA, "192.0.2.1", 60}});
  auto root = BuildResolverSetFromJSON(json, options);
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_EQ(world->builtCount("a"), 1);
  auto r = (*root)->ResolveType(Context::background(), "h.test", kTypeA);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->front().Value, "192.0.2.1");
  EXPECT_FALSE(closeResolver(*root));
  EXPECT_FALSE(closeResolver(*root));
  EXPECT_EQ(world->closedCount("a"), 1);
  EXPECT_EQ(world->closedCount("b"), 1);
}

TEST_F(Build, AFailingNodeClosesWhatWasBuilt) {
  const std::string json = set("root", strategyNode("root", R"({"type":"fallback"})", R"(["a","s"])") + "," +
                                           strategyNode("s", R"({"type":"race"})", R"(["a","broken"])") + "," + kA +
                                           R"(,{"id":"broken","kind":"transport","uri":"fake://broken"})");
  auto root = BuildResolverSetFromJSON(json, options);
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().text(), "node \"broken\": cannot build broken");
  EXPECT_EQ(world->builtCount("a"), 1);
  EXPECT_EQ(world->closedCount("a"), 1);
  auto unknown = BuildResolverSetFromJSON(set("x", R"({"id":"x","kind":"transport","uri":"nope://x"})"), options);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "node \"x\": no transport resolver registered for scheme \"nope\"");
}

TEST_F(Build, ACacheAnswersThroughTheNodesAboveItAndTheDialerTakesItsAnswersFirst) {
  const std::string json = set("c", R"({"id":"c","kind":"cache","name":"front","cache":{"size":4},"child":"a"},)" + kA);
  world->set("h.test", kTypeA, Records{{kTypeA, "192.0.2.1", 60}});
  world->set("h.test", kTypeAAAA, Error::make("no AAAA"));  // failures are not kept
  auto root = BuildResolverSetFromJSON(json, options);
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_FALSE((*root)->CachedAnswer("h.test", kTypeA));
  Dialer dialer(*root, {std::chrono::seconds(2), "", std::make_shared<NopLogger>()});
  const auto lookup = [&] { return dialer.lookupIPsForNetwork(Context::background(), "h.test", "tcp"); };
  ASSERT_TRUE(lookup());
  EXPECT_EQ(*lookup(), std::vector<std::string>{"192.0.2.1"});  // one type held, the other asked again
  auto held = (*root)->CachedAnswer("h.test", kTypeA);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->front().Value, "192.0.2.1");
  EXPECT_FALSE((*root)->CachedAnswer("h.test", kTypeAAAA));

  // Both types held: the answer is the cache's alone, in the order of the types.
  world->set("h.test", kTypeAAAA, Records{{kTypeAAAA, "2001:db8::1", 60}});
  EXPECT_EQ(*lookup(), (std::vector<std::string>{"192.0.2.1", "2001:db8::1"}));
  world->set("h.test", kTypeA, Records{{kTypeA, "192.0.2.9", 60}});
  world->set("h.test", kTypeAAAA, Error::make("gone"));
  EXPECT_EQ(*lookup(), (std::vector<std::string>{"192.0.2.1", "2001:db8::1"}));
  EXPECT_EQ(*dialer.lookupIPsForNetwork(Context::background(), "h.test", "tcp6"),
            std::vector<std::string>{"2001:db8::1"});
  EXPECT_FALSE(closeResolver(*root));
}

}  // namespace
}  // namespace corvel::vostrel::resolverset
