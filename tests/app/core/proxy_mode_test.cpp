// The effective proxy mode over scripted settings and a held ownership check.
#include <gtest/gtest.h>

#include <QCoroTask>

#include <deque>

#include "app/core/lifecycle/proxy_mode.h"
#include "app/state/async/completer.h"
#include "tests/support/async_probe.h"

namespace qirvo::core {
namespace {

// The lambdas passed to the notifier read these fields at the moment they are called, so a test
// may change `tun`, `proxy` or `owned` after make() and the next refresh sees the new value.
// Values meant for the first state are set before make().
struct ProxyModeTest : testing::Test {
  bool tun = false, proxy = false, banner = false, owned = false;
  int ownershipChecks = 0;
  std::deque<async::Completer<void>> held;  // ownership checks wait here while `hold`
  bool hold = false;
  std::vector<ProxyModeState> published;
  std::unique_ptr<ProxyModeNotifier> notifier;

  void make() {
    notifier = std::make_unique<ProxyModeNotifier>(ProxyModeNotifier::Sources{
        .tunWanted = [this] { return tun; },
        .systemProxy = [this] { return proxy; },
        .bannerShown = [this] { return banner; },
        .setBanner = [this](bool b) { banner = b; },
        .hasAdminOwnership = [this]() -> QCoro::Task<bool> {
          ++ownershipChecks;
          if (hold) {
            held.emplace_back();
            // `owned` is read only after this wait, so a held check answers with the value at the
            // time it is released.
            auto f = held.back().future();
            co_await f;
          }
          co_return owned;
        },
        .publish = [this](const ProxyModeState& s) { published.push_back(s); }});
  }
  // Runs one refresh to its end. An empty argument leaves that value to the settings.
  ProxyModeState refresh(std::optional<bool> t = std::nullopt, std::optional<bool> p = std::nullopt) {
    auto probe = test::startProbe(notifier->refresh(t, p));
    EXPECT_TRUE(test::spinUntil([&] { return probe.done(); }));
    return probe.value();
  }
};

TEST_F(ProxyModeTest, FirstStateFromTheSettingsWithoutAnOwnershipCheck) {
  tun = true;
  banner = true;
  make();
  EXPECT_EQ(notifier->state(), (ProxyModeState{true, false, true}));
  EXPECT_EQ(ownershipChecks, 0);
}

TEST_F(ProxyModeTest, Resolution) {
  make();
  // A wanted TUN without ownership falls back to the system proxy and shows the banner, even where
  // the proxy setting is off (second row). The fourth row then expects the banner to be cleared
  // again.
  const struct {
    bool tun, proxy, owned;
    ProxyModeState state;
  } rows[] = {
      {true, false, true, {true, false, false}},
      {true, false, false, {false, true, true}},
      {true, true, false, {false, true, true}},
      {false, true, false, {false, true, false}},
      {false, false, true, {false, false, false}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.tun << r.proxy << r.owned);
    tun = r.tun;
    proxy = r.proxy;
    owned = r.owned;
    EXPECT_EQ(refresh(), r.state);
    EXPECT_EQ(banner, r.state.showTunPermissionBanner);
    EXPECT_EQ(published.back(), r.state);
  }
  // Given values win over the settings.
  EXPECT_EQ(refresh(false, true), (ProxyModeState{false, true, false}));
}

TEST_F(ProxyModeTest, OnlyTheNewerOfTwoOverlappingRefreshesPublishes) {
  make();
  hold = true;
  owned = false;
  auto first = test::startProbe(notifier->refresh(true, false));
  // The first refresh must already be waiting in its ownership check, or the second would not
  // overlap it.
  ASSERT_TRUE(test::spinUntil([&] { return held.size() == 1; }));
  hold = false;
  auto second = test::startProbe(notifier->refresh(false, true));
  ASSERT_TRUE(test::spinUntil([&] { return second.done(); }));
  held.front().complete();
  ASSERT_TRUE(test::spinUntil([&] { return first.done(); }));
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0], (ProxyModeState{false, true, false}));
  EXPECT_EQ(notifier->state(), published[0]);
  EXPECT_FALSE(banner) << "the older one sets no banner";
  // Its own values (true, false) with `owned` false would have given {false, true, true}; both
  // settings are still off, hence all false.
  EXPECT_EQ(first.value(), (ProxyModeState{false, false, false})) << "answered from the current settings";
}

}  // namespace
}  // namespace qirvo::core
