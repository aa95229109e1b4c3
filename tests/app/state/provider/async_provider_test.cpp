#include <coroutine>

#include <QCoroTask>
#include <gtest/gtest.h>

#include "app/state/provider/provider.h"

namespace qirvo::state {
namespace {

// A hand-opened gate for the builds to wait on.
class Gate {
 public:
  struct Awaiter {
    Gate* gate;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { gate->waiting_.push_back(h); }
    void await_resume() const noexcept {}
  };
  Awaiter wait() { return {this}; }
  void open() {
    auto w = std::move(waiting_);
    waiting_.clear();
    for (auto h : w) h.resume();
  }
  bool hasWaiters() const { return !waiting_.empty(); }

 private:
  std::vector<std::coroutine_handle<>> waiting_;
};

Gate gate;
int nextValue = 0;
bool failNext = false;

const Provider<int> sourceProvider{"sourceProvider", [](Ref&) { return 1; }, Lifetime::keepAlive};
class SourceNotifier : public Notifier<int> {
 public:
  int build() override { return 1; }
  void set(int v) { setState(v); }
};
const NotifierProvider<SourceNotifier> multiplierProvider{"multiplierProvider", Lifetime::keepAlive};

class Loader : public AsyncNotifier<int> {
 public:
  QCoro::Task<int> build() override {
    const int factor = ref().watch(multiplierProvider);  // watched before the first await
    co_await gate.wait();
    if (failNext) throw std::runtime_error("load failed");
    co_return ++nextValue * factor;
  }
  void put(int v) { setData(v); }
};
const AsyncNotifierProvider<Loader> loaderProvider{"loaderProvider", Lifetime::keepAlive};

TEST(AsyncProvider, KeepsPreviousDataThroughRefreshReloadAndError) {
  nextValue = 0;
  failNext = false;
  ProviderContainer c;
  std::vector<AsyncValue<int>> states;
  auto sub = c.listen(loaderProvider, [&](const AsyncValue<int>*, const AsyncValue<int>& v) { states.push_back(v); },
                      ListenOptions::immediately());
  ASSERT_EQ(states.size(), 1u);
  EXPECT_TRUE(states[0].isLoading());
  EXPECT_FALSE(states[0].hasValue());

  gate.open();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(*states[1].valueOrNull(), 1);

  c.invalidate(loaderProvider);  // refresh
  ASSERT_EQ(states.size(), 3u);
  EXPECT_TRUE(states[2].isRefreshing());
  EXPECT_FALSE(states[2].isReloading());
  EXPECT_EQ(*states[2].valueOrNull(), 1) << "previous data kept while loading";
  gate.open();
  EXPECT_EQ(states.back().requireValue(), 2);

  c.readNotifier(multiplierProvider)->set(10);  // a watched dependency changed: reload
  ASSERT_EQ(states.size(), 5u);
  EXPECT_TRUE(states[4].isReloading());
  EXPECT_FALSE(states[4].isRefreshing());
  EXPECT_EQ(*states[4].valueOrNull(), 2);
  gate.open();
  EXPECT_EQ(states.back().requireValue(), 30);

  failNext = true;
  c.invalidate(loaderProvider);
  gate.open();
  const AsyncValue<int>& failed = states.back();
  EXPECT_TRUE(failed.hasError());
  EXPECT_EQ(*failed.valueOrNull(), 30) << "an error keeps the last data";
  EXPECT_THROW(failed.requireValue(), std::runtime_error);
}

TEST(AsyncProvider, StaleBuildIsIgnoredAndFutureWaitsForData) {
  nextValue = 100;
  failNext = false;
  ProviderContainer c;
  auto sub = c.listen(loaderProvider, [](const AsyncValue<int>*, const AsyncValue<int>&) {});
  c.invalidate(loaderProvider);  // the first build is now stale
  auto task = future(c, loaderProvider);
  gate.open();  // both builds finish; only the newer one counts
  EXPECT_EQ(QCoro::waitFor(std::move(task)), 102);
  EXPECT_EQ(c.read(loaderProvider).requireValue(), 102);
  c.readNotifier(loaderProvider)->put(5);
  EXPECT_EQ(c.read(loaderProvider).requireValue(), 5);
}

TEST(AsyncProvider, DisposeWhileLoadingLeavesTheBuildHarmless) {
  failNext = false;
  auto c = std::make_unique<ProviderContainer>();
  c->read(loaderProvider);
  EXPECT_TRUE(gate.hasWaiters());
  c.reset();
  gate.open();  // the build ends after its container is gone
  SUCCEED();
}

}  // namespace
}  // namespace qirvo::state
