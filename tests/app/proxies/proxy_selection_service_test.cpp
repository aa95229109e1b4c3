/*
 * Runs the proxy selection service over a real provider container whose secure storage is answered
 * by a fake host, and checks what ends up in the store, in the host and in the runtime state. The
 * fixture seeds one stored entry before the container is built, so the store's first read brings
 * in group Proxy with HK-1. Writes made before that read wait for it and then apply on top,
 * whereas clearing does not wait for an event loop turn. Host writes finish later than the calls
 * that cause them, so tests settle the storage before looking at the host.
 */
#include <gtest/gtest.h>

#include "app/proxies/proxy_selection_service.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/stores/proxy_selection_store.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/async_probe.h"

namespace qirvo::proxies {
namespace {

using state::ProxySelectionState;
using state::proxySelectionStoreProvider;
using state::runtimeAppStateProvider;
using test::FakeSecureHost;
using test::spinUntil;
using test::startProbe;

// Puts plain JSON into the form the storage keeps, for seeding the host and for comparing with
// what it holds afterwards.
std::string entry(const std::string& value) { return state::PersistStorage::encodeEntry(value); }

class ProxySelectionServiceTest : public ::testing::Test {
 protected:
  // The log buffer is shared by the process, so it is emptied here to keep lines of an earlier
  // test from satisfying a log check.
  void SetUp() override {
    shell::viewerLogBuffer().clear();
    host.store["qirvo_persist.proxy_selection"] =
        entry(R"({"selectedMap":{"Proxy":"HK-1"},"unfoldSet":["Proxy"],"currentGroupName":"Proxy"})");
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        state::hostMessengerProvider.overrideWithValue(&messenger),
        runtimeAppStateProvider.overrideWith([] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); })});
  }
  std::shared_ptr<ProxySelectionService> service() { return container->read(proxySelectionServiceProvider); }
  ProxySelectionState stored() { return container->read(proxySelectionStoreProvider); }
  // Reads an unrelated key and waits for the reply; by then the writes queued before it have
  // reached the host. The read itself adds one host call, which call counts must allow for.
  void settle() { QCoro::waitFor(container->read(state::secureStorageProvider)->read("settle")); }

  platform::Messenger messenger;
  FakeSecureHost host{messenger};
  std::unique_ptr<state::ProviderContainer> container;
};

TEST_F(ProxySelectionServiceTest, WritesBeforeTheFirstReadWaitForItThenApply) {
  // Must be set before the service is created, since that may already start the first read.
  host.holdNext = 1;  // the store's first read stays unanswered
  auto svc = service();
  auto selected = startProbe(svc->setSelected("Auto", "JP-2"));
  auto current = startProbe(svc->setCurrentGroupName(std::string("Auto")));
  auto unfold = startProbe(svc->setUnfoldSet(records::Set<std::string>{"Auto"}));
  QCoreApplication::processEvents();
  EXPECT_FALSE(selected.done());
  EXPECT_FALSE(current.done());
  EXPECT_FALSE(unfold.done());
  // While the read is held the store still shows its default state, so none of the three writes
  // was applied early and then overwritten by the load.
  EXPECT_EQ(stored(), ProxySelectionState{});

  host.releaseHeld();
  ASSERT_TRUE(spinUntil([&] { return selected.done() && current.done() && unfold.done(); }));
  EXPECT_TRUE(selected.succeeded());
  EXPECT_EQ(*stored().selectedMap.find("Proxy"), "HK-1") << "the stored choices are kept";
  EXPECT_EQ(*stored().selectedMap.find("Auto"), "JP-2");
  EXPECT_EQ(stored().currentGroupName, std::optional<std::string>("Auto"));
  EXPECT_TRUE(stored().unfoldSet.contains("Auto"));
  // The unfold set is replaced as a whole, unlike the choices, where Auto joins the stored Proxy
  // entry and makes two.
  EXPECT_FALSE(stored().unfoldSet.contains("Proxy"));
  EXPECT_EQ(svc->selectedMap().size(), 2u);
  EXPECT_EQ(svc->currentGroupName(), std::optional<std::string>("Auto"));
}

TEST_F(ProxySelectionServiceTest, EqualWritesPublishNothing) {
  auto svc = service();
  // Writes the value already stored, so this only waits for the load and leaves the state as
  // seeded.
  QCoro::waitFor(svc->setSelected("Proxy", "HK-1"));  // the first read has arrived after this
  settle();
  int published = 0;
  auto sub = container->listen(proxySelectionStoreProvider,
                               [&](const ProxySelectionState*, const ProxySelectionState&) { ++published; });
  // Taken after settling, so calls still under way from the setup are not blamed on the three
  // equal writes below.
  const size_t writesBefore = host.calls.size();
  QCoro::waitFor(svc->setSelected("Proxy", "HK-1"));
  QCoro::waitFor(svc->setCurrentGroupName(std::string("Proxy")));
  QCoro::waitFor(svc->setUnfoldSet(records::Set<std::string>{"Proxy"}));
  settle();
  EXPECT_EQ(published, 0);
  EXPECT_EQ(host.calls.size(), writesBefore + 1) << "only the settle read reached the host";

  // Going from HK-1 to an empty name is a change and publishes once; the entry stays in the map
  // with an empty value.
  QCoro::waitFor(svc->setSelected("Proxy", ""));  // an empty choice is a choice
  EXPECT_EQ(published, 1);
  EXPECT_EQ(*stored().selectedMap.find("Proxy"), "");
}

TEST_F(ProxySelectionServiceTest, ClearAllEmptiesEverythingWithoutWaitingForTheStore) {
  auto svc = service();
  QCoro::waitFor(svc->setSelected("Auto", "JP-2"));
  // Makes sure there is something to clear; otherwise the comparison with the default state below
  // would prove nothing.
  ASSERT_FALSE(stored().unfoldSet.empty());

  // No events are processed between the call and the check, so the clearing has to complete within
  // the call.
  auto cleared = startProbe(svc->clearAll());
  EXPECT_TRUE(cleared.done()) << "finishes without a turn of the event loop";
  EXPECT_EQ(stored(), ProxySelectionState{});
  EXPECT_TRUE(test::logged("[INFO] [PROXY] 已清除所有代理选择状态"));
  settle();
  // The cleared state is written out as an entry with empty fields; the key is not removed from
  // the host.
  EXPECT_EQ(host.store.at("qirvo_persist.proxy_selection"),
            entry(R"({"selectedMap":{},"unfoldSet":[],"currentGroupName":null})"));
}

TEST_F(ProxySelectionServiceTest, RecordDelayWritesTheRuntimeDelayMapOnlyOnChange) {
  auto svc = service();
  auto runtime = container->readNotifier(runtimeAppStateProvider);
  // The delay is filed under its test URL first and the proxy name second, so one proxy can have a
  // delay per URL.
  const Delay delay{.name = "HK-1", .url = "http://t.example/gen", .value = 120};
  svc->recordDelay(delay);
  const auto& map = container->read(runtimeAppStateProvider).delayMap;
  ASSERT_NE(map.find("http://t.example/gen"), nullptr);
  EXPECT_EQ(*map.find("http://t.example/gen")->find("HK-1"), std::optional<std::int64_t>(120));
  const auto published = runtime->publishedCount();
  // The same delay again leaves the published count alone, while replacing 120 with no value
  // counts as a change and adds one.
  svc->recordDelay(delay);
  EXPECT_EQ(runtime->publishedCount(), published);
  svc->recordDelay(Delay{.name = "HK-1", .url = "http://t.example/gen", .value = std::nullopt});
  EXPECT_EQ(runtime->publishedCount(), published + 1);
}

}  // namespace
}  // namespace qirvo::proxies
