#include <gtest/gtest.h>

#include "httplib/vostrel/resolvertree/caching_resolver.h"
#include "httplib/vostrel/resolvertree/strategy_resolver.h"
#include "httplib/vostrel/strategy/strategies.h"
#include "tests/httplib/vostrel/fakes.h"

namespace corvel::vostrel::resolvertree {
namespace {

using namespace std::chrono_literals;
using test::aRecords;
using test::fake;

struct CacheFixture {
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  std::shared_ptr<test::FakeResolver> upstream;
  std::shared_ptr<CachingResolver> cache;

  CacheFixture(Records answer, int size, Duration minTTL, Duration maxTTL) {
    upstream = fake("up", 0ms, std::move(answer));
    cache = NewCachingResolver(upstream, size, minTTL, maxTTL, clock);
  }
  void query(const std::string& host = "h") { ASSERT_TRUE(cache->ResolveType(Context::background(), host, kTypeA)); }
  // The number of seconds an answer stays cached (upstream calls tell).
  int lifetimeSeconds() {
    query();
    const int before = upstream->calls.load();
    for (int s = 1; s <= 700; ++s) {
      clock->advance(1s);
      query();
      if (upstream->calls.load() != before) return s - 1;
    }
    return -1;
  }
};

TEST(CachingResolver, LifetimeClamps) {
  struct Case {
    const char* what;
    Records answer;
    Duration minTTL, maxTTL;
    int lifetime;
  } cases[] = {
      {"smallest TTL, capped by the default max", aRecords({{"a", 300}, {"b", 60}}), 0s, 0s, 60},
      {"raised to min_ttl", aRecords({{"a", 5}}), 30s, 0s, 30},
      {"lowered to max_ttl", aRecords({{"a", 600}}), 0s, 120s, 120},
      {"default max 60 s", aRecords({{"a", 600}}), 0s, 0s, 60},
      {"short TTL kept", aRecords({{"a", 7}}), 0s, 0s, 7},
  };
  for (auto& c : cases) {
    CacheFixture f(c.answer, 10, c.minTTL, c.maxTTL);
    EXPECT_EQ(f.lifetimeSeconds(), c.lifetime) << c.what;
  }
}

TEST(CachingResolver, NeverStoresZeroTTLFailuresOrWhenDisabled) {
  CacheFixture zero(aRecords({{"a", 300}, {"b", 0}}), 10, 0s, 0s);
  zero.query();
  zero.query();
  EXPECT_EQ(zero.upstream->calls.load(), 2);

  CacheFixture off(aRecords({{"a", 300}}), 0, 0s, 0s);
  off.query();
  off.query();
  EXPECT_EQ(off.upstream->calls.load(), 2);

  auto failing = fake("down", 0ms, Error::make("down"));
  auto cache = NewCachingResolver(failing, 10, 0s, 0s);
  for (int i = 0; i < 2; ++i) {
    auto r = cache->ResolveType(Context::background(), "h", kTypeA);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "down");
  }
  EXPECT_EQ(failing->calls.load(), 2);
  auto orphan = NewCachingResolver(nullptr, 10, 0s, 0s);
  EXPECT_EQ(orphan->ResolveType(Context::background(), "h", kTypeA).error().text(),
            "caching resolver requires an upstream resolver");
  EXPECT_EQ(orphan->Name(), "cache(<nil>)");
}

TEST(CachingResolver, LeastRecentlyUsedGoesFirstAndKeysAreExact) {
  CacheFixture f(aRecords({{"a", 300}}), 2, 0s, 0s);
  f.query("a");
  f.query("b");
  f.query("a");  // a is now the most recent
  f.query("c");  // drops b
  EXPECT_EQ(f.upstream->calls.load(), 3);
  f.query("a");
  EXPECT_EQ(f.upstream->calls.load(), 3);
  f.query("b");
  EXPECT_EQ(f.upstream->calls.load(), 4);

  CacheFixture keys(aRecords({{"a", 300}}), 10, 0s, 0s);
  keys.query("host.example");
  keys.query("HOST.EXAMPLE.");
  EXPECT_EQ(keys.upstream->calls.load(), 2);
  EXPECT_TRUE(keys.cache->ResolveType(Context::background(), "host.example", kTypeAAAA));
  EXPECT_EQ(keys.upstream->calls.load(), 3);
}

TEST(CachingResolver, HitsAreCopies) {
  CacheFixture f(aRecords({{"192.0.2.1", 300}}), 10, 0s, 0s);
  auto first = f.cache->ResolveType(Context::background(), "h", kTypeA);
  ASSERT_TRUE(first);
  first->at(0).Value = "changed";
  auto hit = f.cache->ResolveType(Context::background(), "h", kTypeA);
  hit->at(0).Value = "changed again";
  auto again = f.cache->ResolveType(Context::background(), "h", kTypeA);
  EXPECT_EQ(again->at(0).Value, "192.0.2.1");
  EXPECT_EQ(f.upstream->calls.load(), 1);
  EXPECT_EQ(f.cache->Name(), "cache(up)");
}

TEST(CachingResolver, CachedAnswersAreWhatAQueryWouldGiveWithoutAskingUpstream) {
  CacheFixture f(aRecords({{"192.0.2.1", 30}}), 10, 0s, 0s);
  EXPECT_FALSE(f.cache->CachedAnswer("h", kTypeA));  // nothing held yet
  f.query();
  auto held = f.cache->CachedAnswer("h", kTypeA);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->at(0).Value, "192.0.2.1");
  EXPECT_FALSE(f.cache->CachedAnswer("h", kTypeAAAA));  // another type
  EXPECT_FALSE(f.cache->CachedAnswer("other", kTypeA));
  // To the last second of the lifetime, and not past it.
  f.clock->advance(30s);
  EXPECT_TRUE(f.cache->CachedAnswer("h", kTypeA));
  f.clock->advance(1s);
  EXPECT_FALSE(f.cache->CachedAnswer("h", kTypeA));
  EXPECT_EQ(f.upstream->calls.load(), 1);  // a probe never asks

  CacheFixture off(aRecords({{"a", 300}}), 0, 0s, 0s);
  off.query();
  EXPECT_FALSE(off.cache->CachedAnswer("h", kTypeA));
  EXPECT_FALSE(NewCachingResolver(nullptr, 10, 0s, 0s)->CachedAnswer("h", kTypeA));
  EXPECT_FALSE(fake("up", 0ms, aRecords({{"a", 300}}))->CachedAnswer("h", kTypeA));  // a node without a cache
}

TEST(StrategyResolver, NamesConstructionAndClose) {
  auto a = fake("a", 0ms, aRecords({{"a", 1}}));
  auto b = fake("b", 0ms, aRecords({{"b", 1}}));
  b->closeError = Error::make("b close failed");
  auto race = std::make_shared<strategy::Race>();
  EXPECT_EQ((*NewStrategyResolver("primary", race, {a}))->Name(), "race(primary)");
  EXPECT_EQ((*NewStrategyResolver("", race, {a}))->Name(), "race");
  EXPECT_EQ(NewStrategyResolver("", nullptr, {a}).error().text(), "strategy resolver requires a strategy");
  EXPECT_EQ(NewStrategyResolver("", race, {}).error().text(), "strategy resolver requires at least one child");
  EXPECT_EQ(NewStrategyResolver("", race, {a, nullptr}).error().text(), "strategy resolver child 1 is nil");

  auto node = *NewStrategyResolver("n", std::make_shared<strategy::Fallback>(), {a, b});
  EXPECT_EQ(node->Close().text(), "b close failed");
  EXPECT_EQ(node->Close().text(), "b close failed");
  EXPECT_EQ(a->closes.load(), 1);
  EXPECT_EQ(b->closes.load(), 1);
  auto cached = NewCachingResolver(node, 1, 0s, 0s);
  cached->Close();
  EXPECT_EQ(b->closes.load(), 1);  // the node closes once, however often asked
}

}  // namespace
}  // namespace corvel::vostrel::resolvertree
