// A tap on a proxy card: which groups take a choice, releasing an automatic
// group, storing at once and telling the core after the quiet time per group.
#include <gtest/gtest.h>

#include "app/proxies/proxy_selection_service.h"
#include "app/proxies/selection/proxy_card_selection.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/state/async/fake_time.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/stores/proxy_selection_store.h"
#include "app/state/persist/persist_providers.h"
#include "tests/app/proxies/proxies_records.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_ui.h"

namespace qirvo::proxies {
namespace {

using namespace std::chrono_literals;
using qirvo::test::spinUntil;
using qirvo::test::startProbe;

// Members are destroyed in reverse order: the subscription goes first, then the card, and only
// later the container, clock and messenger they were built from. Keep a new member below whatever
// it refers to.
class ProxyCardTest : public ::testing::Test {
 protected:
  // The stored entry is put into the host before the container exists, so the store's first read
  // finds Auto on JP and Pick on HK.
  void SetUp() override {
    host.store["qirvo_persist.proxy_selection"] = state::PersistStorage::encodeEntry(
        R"({"selectedMap":{"Auto":"JP","Pick":"HK"},"unfoldSet":[]})");
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        state::hostMessengerProvider.overrideWithValue(&messenger),
        state::runtimeAppStateProvider.overrideWith([] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); })});
    selection = container->read(proxySelectionServiceProvider);
    // Waiting for the first load lets the tests compare a tap with the seeded choices; without it
    // a tap could run against an empty map.
    auto wait = container->readNotifier(state::proxySelectionStoreProvider)->loaded();
    QCoro::waitFor(std::move(wait));
    // The callback stands in for the core: it records group and proxy, so `sent` holds what left
    // the debouncer, in order.
    card = std::make_unique<ProxyCard>(selection, dialogs, debouncer, [this](std::string g, std::string p) -> QCoro::Task<> {
      sent.emplace_back(std::move(g), std::move(p));
      co_return;
    });
    // Listening starts after the load, so `published` counts changes made by the taps and not the
    // arrival of the stored entry.
    subscription = container->listen(state::proxySelectionStoreProvider,
                                     [this](const state::ProxySelectionState*, const state::ProxySelectionState&) {
                                       ++published;
                                     });
  }
  // Waits for the storing half of a tap only. The send to the core stays pending in the debouncer
  // until the test advances the fake time.
  void tap(const std::string& group, GroupType type, const std::string& proxy) {
    auto probe = startProbe(card->selectProxy(group, type, test::proxy(proxy)));
    ASSERT_TRUE(spinUntil([&] { return probe.done(); }));
    ASSERT_TRUE(probe.succeeded());
  }
  std::string storedChoice(const std::string& group) {
    const std::string* p = selection->selectedMap().find(group);
    return p ? *p : "<none>";
  }

  platform::Messenger messenger;
  qirvo::test::FakeSecureHost host{messenger};
  std::unique_ptr<state::ProviderContainer> container;
  std::shared_ptr<ProxySelectionService> selection;
  std::shared_ptr<qirvo::test::RecordingDialogPresenter> dialogs = std::make_shared<qirvo::test::RecordingDialogPresenter>();
  async::FakeTime time;
  shell::Debouncer debouncer{time};
  std::unique_ptr<ProxyCard> card;
  std::vector<std::pair<std::string, std::string>> sent;
  int published = 0;
  state::ProviderSubscription subscription;
};

TEST_F(ProxyCardTest, OnlySelectorsAndAutomaticGroupsTakeAChoice) {
  const struct {
    GroupType type;
    bool selectable;
  } kinds[] = {{GroupType::Selector, true},
               {GroupType::URLTest, true},
               {GroupType::Fallback, true},
               {GroupType::LoadBalance, false},
               {GroupType::Relay, false}};
  for (const auto& k : kinds) {
    dialogs->messages.clear();
    sent.clear();
    // A group name of its own per type keeps a choice stored by one row from satisfying the check
    // of the next.
    const std::string group = "G-" + std::string(enums::enumName(k.type));
    tap(group, k.type, "SG");
    // Runs the quiet time out inside the row, so a pending send cannot spill into the next row
    // after `sent` is cleared.
    time.advance(300ms);
    EXPECT_EQ(storedChoice(group), k.selectable ? "SG" : "<none>") << group;
    EXPECT_EQ(sent.size(), k.selectable ? 1u : 0u) << group;
    EXPECT_EQ(dialogs->messages,
              k.selectable ? std::vector<QString>{} : std::vector<QString>{"The current proxy group cannot be selected."})
        << group;
  }
}

TEST_F(ProxyCardTest, TappingTheStoredChoiceOfAnAutomaticGroupReleasesIt) {
  tap("Auto", GroupType::URLTest, "JP");
  // JP was already the choice of this URLTest group, so the tap stores an empty name instead of
  // JP.
  EXPECT_EQ(storedChoice("Auto"), "") << "stored before the quiet time";
  // 299 ms and then 1 ms more pin the quiet time at exactly 300 ms: nothing is sent before it, and
  // the release goes out as an empty proxy name.
  time.advance(299ms);
  EXPECT_TRUE(sent.empty());
  time.advance(1ms);
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{{"Auto", ""}}));

  sent.clear();
  // The release of Auto was itself a published change, so the counter starts again before the
  // selector is tried.
  published = 0;
  tap("Pick", GroupType::Selector, "HK");  // a selector keeps its choice
  time.advance(300ms);
  EXPECT_EQ(storedChoice("Pick"), "HK");
  EXPECT_EQ(published, 0) << "an equal choice publishes nothing";
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{{"Pick", "HK"}})) << "but is still sent";
}

TEST_F(ProxyCardTest, QuickTapsSendTheLastOfEachGroup) {
  tap("Pick", GroupType::Selector, "A");
  time.advance(100ms);
  tap("Pick", GroupType::Selector, "B");
  time.advance(100ms);
  tap("Other", GroupType::Selector, "C");
  // The taps fall at 0, 100 and 200 ms, all before A's 300 ms would have run out. B replaces A
  // because both belong to Pick, while C has its own timer; with one timer for both groups C would
  // have displaced B.
  time.advance(1s);
  EXPECT_EQ(storedChoice("Pick"), "B");
  EXPECT_EQ(storedChoice("Other"), "C");
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{{"Pick", "B"}, {"Other", "C"}}));
}

}  // namespace
}  // namespace qirvo::proxies
