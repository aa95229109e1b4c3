#include <coroutine>

#include <QCoroTask>
#include <gtest/gtest.h>

#include "app/state/provider/provider.h"
#include "tests/support/async_probe.h"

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

TEST(AsyncProvider, RefreshAndReloadOfAFailedBuildKeepTheErrorBesideTheLoadingMark) {
  nextValue = 0;
  failNext = true;
  ProviderContainer c;
  c.readNotifier(multiplierProvider)->set(1);
  std::vector<AsyncValue<int>> states;
  auto sub = c.listen(loaderProvider, [&](const AsyncValue<int>*, const AsyncValue<int>& v) { states.push_back(v); },
                      ListenOptions::immediately());
  gate.open();
  ASSERT_TRUE(states.back().hasError());
  ASSERT_FALSE(states.back().hasValue()) << "failed before any data";
  const std::exception_ptr failure = states.back().error();

  c.invalidate(loaderProvider);  // retry: a refresh
  const AsyncValue<int>& refreshing = states.back();
  EXPECT_TRUE(refreshing.isLoading());
  EXPECT_TRUE(refreshing.isRefreshing());
  EXPECT_FALSE(refreshing.isReloading());
  EXPECT_TRUE(refreshing.hasError()) << "the error stays beside the loading mark";
  EXPECT_EQ(refreshing.error(), failure);
  EXPECT_THROW(refreshing.requireValue(), std::runtime_error);
  gate.open();
  ASSERT_TRUE(states.back().hasError());

  c.readNotifier(multiplierProvider)->set(3);  // a watched dependency changed: a reload
  const AsyncValue<int>& reloading = states.back();
  EXPECT_TRUE(reloading.isLoading());
  EXPECT_TRUE(reloading.isReloading());
  EXPECT_FALSE(reloading.isRefreshing());
  EXPECT_TRUE(reloading.hasError());

  failNext = false;
  gate.open();
  EXPECT_FALSE(states.back().hasError()) << "new data ends the error";
  EXPECT_EQ(states.back().requireValue(), 3);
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

std::string errorText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  }
}

// Scaled by the member's argument.
class ScaledLoader : public AsyncNotifier<int> {
 public:
  explicit ScaledLoader(int factor) : factor_(factor) {}
  QCoro::Task<int> build() override {
    co_await gate.wait();
    co_return factor_;
  }

 private:
  int factor_;
};
const AsyncNotifierFamily<ScaledLoader, int> scaledLoaderFamily{"scaledLoaderProvider", Lifetime::keepAlive};

TEST(AsyncProvider, FutureOfAValueOverrideIsAStateError) {
  ProviderContainer c({loaderProvider.overrideWithValue(AsyncValue<int>::data(5))});
  EXPECT_EQ(c.read(loaderProvider).requireValue(), 5);
  auto probe = test::startProbe(future(c, loaderProvider));
  ASSERT_TRUE(probe.failed<StateError>()) << "a value override has no asynchronous notifier to wait on";
  EXPECT_EQ(errorText(probe.error()), "loaderProvider is overridden by a value and has no asynchronous notifier");
}

TEST(AsyncProvider, FutureOutlivesTheFamilyMemberItWasAskedOf) {
  ProviderContainer c;
  // The member is a temporary: gone before the data arrives.
  auto task = future(c, scaledLoaderFamily(4));
  gate.open();
  EXPECT_EQ(QCoro::waitFor(std::move(task)), 4);

  auto other = std::make_unique<ProviderContainer>();
  auto pending = test::startProbe(future(*other, scaledLoaderFamily(6)));
  EXPECT_FALSE(pending.done());
  other.reset();  // disposed while loading, after the member is gone
  ASSERT_TRUE(pending.failed<StateError>());
  EXPECT_EQ(errorText(pending.error()), "scaledLoaderProvider(6) was disposed while loading");
  gate.open();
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
