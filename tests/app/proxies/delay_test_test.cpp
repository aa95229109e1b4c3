// Latency tests through the controller against a core whose replies the test
// holds: batches, tickets of abandoned runs, the queue of single tests and the
// one retry of a failure.
#include <gtest/gtest.h>

#include "app/proxies/delay/delay_test.h"
#include "app/proxies/proxy_selection_service.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/persist/persist_providers.h"
#include "tests/app/proxies/proxies_records.h"
#include "tests/app/proxies/proxies_test_support.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/async_probe.h"

namespace qirvo::proxies {
namespace {

using core::ActionMethod;
using core::Json;
using qirvo::test::spinUntil;
using qirvo::test::startProbe;

// What the fixture's realTestUrl gives for a missing or empty URL, and so the row that delay() and
// hasEntry() look in by default.
constexpr const char* kDefaultUrl = "http://default.test";

Proxy member(std::string name, std::string type = "Vmess") { return test::proxy(std::move(name), std::move(type)); }

// Names run from P0 to P(n-1), so members(25) ends at P24; 0 gives an empty list.
List<Proxy> members(int n) {
  std::vector<Proxy> out;
  for (int i = 0; i < n; ++i) out.push_back(member("P" + std::to_string(i)));
  return List<Proxy>(std::move(out));
}

// Joins a real DelayTestController to a real state container and to a client that parks each delay
// request. The controller is declared last and so destroyed first, while the container and the rig
// its callbacks use still exist.
class DelayTests : public ::testing::Test {
 protected:
  void SetUp() override {
    state::AppState seed;
    // Both groups point at B, but only Auto has a test URL of its own; the key test relies on that
    // difference.
    seed.groups = List<Group>{test::group("Auto", GroupType::URLTest, "B", "http://auto.test"),
                              test::group("Pick", GroupType::Selector, "B")};
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        state::hostMessengerProvider.overrideWithValue(&messenger),
        state::runtimeAppStateProvider.overrideWith([seed] { return std::make_shared<state::RuntimeAppState>(seed); })});
    // Parks delay requests only, until answer() or answerText() completes them.
    rig.client.hold = [](ActionMethod m, const Json&) { return m == ActionMethod::asyncTestDelay; };
    // The callbacks keep this plain pointer; it stays valid because the fixture destroys the
    // controller before the container.
    state::ProviderContainer* c = container.get();
    controller = std::make_unique<DelayTestController>(
        container->read(proxySelectionServiceProvider),
        DelayTestKeyBuilder::Sources{
            .currentGroups = [c] { return c->read(state::runtimeAppStateProvider).groups; },
            .realTestUrl = [](const std::optional<std::string>& u) { return u && !u->empty() ? *u : kDefaultUrl; }},
        [this](std::string url, std::string name) {
          return rig.controller.getDelay(QString::fromStdString(url), QString::fromStdString(name));
        },
        [c] { c->readNotifier(state::runtimeAppStateProvider)->bumpSortNum(); });
  }
  state::AppState app() { return container->read(state::runtimeAppStateProvider); }
  // Gives nullopt for an unknown URL, an unknown name and a stored entry without a value alike;
  // hasEntry() tells the last one from the others.
  std::optional<std::int64_t> delay(const std::string& name, const std::string& url = kDefaultUrl) {
    const state::DelayRow* row = app().delayMap.find(url);
    const std::optional<std::int64_t>* v = row ? row->find(name) : nullptr;
    return v ? *v : std::nullopt;
  }
  bool hasEntry(const std::string& name, const std::string& url = kDefaultUrl) {
    const state::DelayRow* row = app().delayMap.find(url);
    return row && row->find(name);
  }
  // Index 0 is the oldest unanswered request; answering one shifts the rest down.
  std::string heldName(std::size_t i) {
    return Json::parse(rig.client.held[i].data.get<std::string>())["proxy-name"].get<std::string>();
  }
  // Answers the oldest held test: a value, or no answer in time (-1 from the client).
  void answer(std::optional<std::int64_t> value, bool noAnswer = false) {
    // Taken out of the queue before it is completed, since the completion may let the controller
    // go on and park further requests.
    auto h = std::move(rig.client.held.front());
    rig.client.held.pop_front();
    const Json sent = Json::parse(h.data.get<std::string>());
    if (noAnswer) {
      // `value` is ignored here; the controller's getDelay turns the missing reply into -1.
      h.reply.complete(std::nullopt);
    } else {
      // Name and URL are echoed from the request, so the reply fits whichever test is oldest.
      // Without a value the field stays null.
      Json d = {{"name", sent["proxy-name"]}, {"url", sent["test-url"]}, {"value", nullptr}};
      if (value) d["value"] = *value;
      h.reply.complete(Json(d.dump()));
    }
  }
  // Sends the text as it is, for replies that do not decode to a delay.
  void answerText(std::string text) {
    auto h = std::move(rig.client.held.front());
    rig.client.held.pop_front();
    h.reply.complete(Json(std::move(text)));
  }
  // Waits for exactly n, not at least n: a queue that rests above n does not satisfy it.
  bool waitHeld(std::size_t n) { return spinUntil([&] { return rig.client.held.size() == n; }); }

  test::ControllerRig rig;
  platform::Messenger messenger;
  qirvo::test::FakeSecureHost host{messenger};
  std::unique_ptr<state::ProviderContainer> container;
  std::unique_ptr<DelayTestController> controller;
};

TEST_F(DelayTests, KeysFollowGroupsToTheirProxyOnceEach) {
  // Five members become three keys: Auto gives B under its own URL, the first B gives B under the
  // default, Pick and the second B repeat that key, and C is new.
  const List<Proxy> list{member("Auto", "URLTest"), member("B"), member("Pick", "Selector"), member("B"), member("C")};
  const auto keys = controller->keyBuilder().buildTestKeys(list, std::nullopt);
  EXPECT_EQ(keys, (std::vector<DelayTestKey>{{"B", "http://auto.test"}, {"B", kDefaultUrl}, {"C", kDefaultUrl}}))
      << "Auto ends at B under its own URL; Pick ends at B without one, as B itself";
  EXPECT_EQ(keys[0].text(), "http://auto.test|B");
  // Index 1 is B under what was the default URL; a URL given by the caller takes the place of that
  // default.
  EXPECT_EQ(controller->keyBuilder().buildTestKeys(list, std::string("http://given.test"))[1].testUrl,
            "http://given.test");
}

TEST_F(DelayTests, AtMostTenInFlightAndTheRunsResultsArriveOneByOne) {
  // 25 keys go out as 10, 10 and 5.
  auto run = startProbe(controller->testAll(members(25)));
  ASSERT_TRUE(waitHeld(10));
  EXPECT_EQ(delay("P24"), 0) << "every key shows a running test at once";
  // Gives the controller a chance to send more; otherwise the count of 10 would only hold for the
  // moment it was reached.
  QCoreApplication::processEvents();
  EXPECT_EQ(rig.client.held.size(), 10u) << "the second batch waits for the first";
  // Nine of ten answers, 100 to 108 for P0 to P8, leave one request open, so results can be seen
  // arriving before the batch is complete.
  for (int i = 0; i < 9; ++i) answer(100 + i);
  ASSERT_TRUE(spinUntil([&] { return delay("P8") == 108; })) << "a result is stored as it arrives";
  EXPECT_EQ(rig.client.held.size(), 1u);
  // The tenth answer completes the batch and lets the next one start.
  answer(5);
  ASSERT_TRUE(waitHeld(10));
  for (int i = 0; i < 10; ++i) answer(7);
  ASSERT_TRUE(waitHeld(5));
  // Taken while the last five are still held, so a bump for each result would show as +5 instead
  // of +1.
  const std::int64_t sortBefore = app().sortNum;
  for (int i = 0; i < 5; ++i) answer(9);
  ASSERT_TRUE(spinUntil([&] { return run.done(); }));
  EXPECT_TRUE(run.succeeded());
  EXPECT_EQ(delay("P24"), 9);
  EXPECT_EQ(app().sortNum, sortBefore + 1);
}

TEST_F(DelayTests, AFailureIsRetriedOnceAndEmptyRepliesAreNot) {
  // Five keys fit in one batch, so all first attempts are held together, in list order.
  auto run = startProbe(controller->testAll(List<Proxy>{member("fail"), member("hang"), member("empty"), member("bad"), member("ok")}));
  ASSERT_TRUE(waitHeld(5));
  answer(-1);
  answer(std::nullopt, true);  // no answer in time
  // An empty and an undecodable reply both end without a value rather than with -1, which is why
  // neither is tried again.
  answerText("");
  answerText("{");
  answer(40);
  ASSERT_TRUE(waitHeld(2)) << "only the two failures again";
  EXPECT_EQ(delay("fail"), 0) << "running again during the retry";
  EXPECT_EQ(heldName(0), "fail");
  EXPECT_EQ(heldName(1), "hang");
  // Needed beside the nullopt check: the entry is kept without a value, not removed.
  EXPECT_TRUE(hasEntry("empty"));
  EXPECT_EQ(delay("empty"), std::nullopt);
  EXPECT_EQ(delay("bad"), std::nullopt);
  // The retries are held in the original order, so this answers "fail" and the next one "hang".
  answer(-1);
  answer(55);
  ASSERT_TRUE(spinUntil([&] { return run.done(); }));
  EXPECT_EQ(delay("fail"), -1) << "the second result stands";
  EXPECT_EQ(delay("hang"), 55);
  // Without this pass, a third attempt still waiting in the event loop would go unnoticed.
  QCoreApplication::processEvents();
  EXPECT_TRUE(rig.client.held.empty()) << "retried once only";
}

TEST_F(DelayTests, ANewFullTestAbandonsTheOlderRun) {
  // Ten requests are sent; P10 and P11 are marked but wait for the next batch.
  auto first = startProbe(controller->testAll(members(12)));
  ASSERT_TRUE(waitHeld(10));
  auto second = startProbe(controller->testAll(List<Proxy>{member("P0"), member("X")}));
  // 10 + 2: requests of the abandoned run are not withdrawn, they stay held ahead of the new ones.
  ASSERT_TRUE(waitHeld(12));
  // P11 shows this because the second list does not contain it; P0 is in both and is marked
  // afresh.
  EXPECT_EQ(delay("P11"), std::nullopt) << "the older run's marks are cleared";
  EXPECT_EQ(delay("P0"), 0);
  for (int i = 0; i < 10; ++i) answer(1000);  // the first run's batch: its tickets were replaced
  ASSERT_TRUE(spinUntil([&] { return first.done(); }));
  EXPECT_EQ(delay("P0"), 0) << "an old result never overwrites the newer ticket";
  EXPECT_EQ(delay("P1"), std::nullopt);
  // Had the first run gone on, P10 and P11 would make it 4.
  EXPECT_EQ(rig.client.held.size(), 2u) << "the first run stopped before its next batch";
  answer(3);
  answer(4);
  ASSERT_TRUE(spinUntil([&] { return second.done(); }));
  EXPECT_EQ(delay("P0"), 3);
  EXPECT_EQ(delay("X"), 4);
}

TEST_F(DelayTests, ARunThatStoresNothingLeavesTheSortNumber) {
  auto first = startProbe(controller->testAll(members(1)));
  ASSERT_TRUE(waitHeld(1));
  // An empty list sends nothing, yet it still replaces the older run.
  auto second = startProbe(controller->testAll(List<Proxy>{}));
  ASSERT_TRUE(spinUntil([&] { return second.done(); }));
  // Read after the second run has ended, so that only the late answer could change it.
  const std::int64_t before = app().sortNum;
  // Belongs to the abandoned run, so the 10 is dropped: P0 stays without a value and the sort
  // number is not bumped.
  answer(10);
  ASSERT_TRUE(spinUntil([&] { return first.done(); }));
  EXPECT_EQ(app().sortNum, before);
  EXPECT_EQ(delay("P0"), std::nullopt);
}

TEST_F(DelayTests, SingleTestsQueueOneAtATime) {
  // testGroup() gives no task to wait on here, so progress is followed through the held requests
  // and the stored delays.
  controller->testGroup(List<Proxy>{member("A")}, std::nullopt);
  controller->testGroup(List<Proxy>{member("B")}, std::nullopt);
  // Two tests were asked for, but only the first is sent.
  ASSERT_TRUE(waitHeld(1));
  EXPECT_EQ(heldName(0), "A");
  EXPECT_EQ(delay("B"), 0) << "queued keys show a running test";
  // With A running the queue goes from B to B, C and then to C, B, so the order of sending is A,
  // C, B.
  controller->testGroup(List<Proxy>{member("A")}, std::nullopt);  // running: skipped
  controller->testGroup(List<Proxy>{member("C")}, std::nullopt);
  controller->testGroup(List<Proxy>{member("B")}, std::nullopt);  // queued: moves behind C
  answer(11);
  ASSERT_TRUE(waitHeld(1));
  EXPECT_EQ(heldName(0), "C");
  answer(12);
  ASSERT_TRUE(waitHeld(1));
  EXPECT_EQ(heldName(0), "B");
  answer(13);
  ASSERT_TRUE(spinUntil([&] { return delay("B") == 13; }));
  EXPECT_EQ(delay("A"), 11);
  EXPECT_EQ(delay("C"), 12);
  // A second run of A would be sent only now that the queue is empty; this pass gives it the
  // chance to appear.
  QCoreApplication::processEvents();
  EXPECT_TRUE(rig.client.held.empty()) << "A ran once";
}

TEST_F(DelayTests, AFullTestMarksAllKeysInOnePublish) {
  const std::uint64_t before = container->readNotifier(state::runtimeAppStateProvider)->publishedCount();
  auto run = startProbe(controller->testAll(members(5000)));
  // Checked without spinning: the marks are published before testAll first waits, once for all
  // 5000 keys.
  EXPECT_EQ(container->readNotifier(state::runtimeAppStateProvider)->publishedCount(), before + 1);
  EXPECT_EQ(delay("P4999"), 0);
  // The empty run has nothing to mark, so its one publish is the clearing of the 5000 older marks.
  auto clear = startProbe(controller->testAll(List<Proxy>{}));
  EXPECT_EQ(container->readNotifier(state::runtimeAppStateProvider)->publishedCount(), before + 2)
      << "the older marks are cleared in one publish too";
  ASSERT_TRUE(spinUntil([&] { return clear.done(); }));
  while (!rig.client.held.empty()) answer(1);
  // The first run ends once its parked requests are answered, since it was replaced and sends no
  // further batch; no run is left waiting when the fixture goes.
  ASSERT_TRUE(spinUntil([&] { return run.done(); }));
}

}  // namespace
}  // namespace qirvo::proxies
