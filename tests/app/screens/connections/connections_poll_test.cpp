/*
 * Tests how the connections page polls the core and what it makes of the replies: active
 * connections, speeds, the request history and the dots on its rows. A ConnectionsRig supplies
 * replies and a clock that moves only through tick(), and the client's hold function can keep a
 * reply back so that overlapping polls can be staged. A reply set on the rig is used by polls sent
 * after it. The last two tests drive the history notifier without a page and compare its batched
 * update with single calls.
 */
#include <gtest/gtest.h>

#include <random>

#include "app/shell/logging/memory_log_output.h"
#include "tests/app/screens/connections/connections_rig.h"
#include "tests/support/async_probe.h"
#include "tests/support/lifecycle_probe.h"

namespace qirvo::screens::test {
namespace {

using namespace std::chrono_literals;

// Looks at the log line by line, so the text must fit within one line.
bool logged(const QString& text) {
  for (const QString& line : shell::viewerLogBuffer().lines())
    if (line.contains(text)) return true;
  return false;
}

TEST(ConnectionsPoll, SpeedsComeFromCounterGrowthOverTheElapsedTime) {
  ConnectionsRig r;
  r.reply = snapshotText({connectionJson("a", 100, 100), connectionJson("b", 100, 100)}, 7, 8);
  r.open();
  ASSERT_EQ(r.page->connectionsState().connections.size(), 2u);
  // A speed needs two samples of the same connection, so the first poll gives 0 and not the whole
  // counter.
  EXPECT_EQ(r.page->speeds().at("a"), (ConnectionSpeed{0, 0})) << "the first poll has nothing to compare";
  EXPECT_EQ(r.page->connectionsState().uploadTotal, 7);

  // The timer's poll at 1 s waits; a direct poll at 1.5 s compares with the first.
  r.rig.client.hold = [](ActionMethod m, const Json&) { return m == ActionMethod::getConnections; };
  r.tick(1500ms);
  // The hold is lifted for new polls only. The timer's poll sent at 1 s stays unanswered, so the
  // last sample to compare with is still that of the first poll.
  r.rig.client.hold = nullptr;
  r.reply = snapshotText({connectionJson("a", 1600, 100), connectionJson("b", 50, 100), connectionJson("c", 9, 9)});
  auto poll = qirvo::test::startProbe(r.page->refresh());
  r.settle();
  // The direct poll finishes while the timer's poll is still waiting, so refresh() is not stopped
  // by the guard that holds back further ticks.
  ASSERT_TRUE(poll.done());
  // (1600 - 100) / 1.5 = 1000 bytes per second. Had the time been counted from the held poll at 1
  // s, it would be 3000.
  EXPECT_EQ(r.page->speeds().at("a"), (ConnectionSpeed{1000, 0})) << "+1500 B over 1.5 s";
  // 100 to 50 would be a negative speed. It is shown as 0.
  EXPECT_EQ(r.page->speeds().at("b"), (ConnectionSpeed{0, 0})) << "a fallen counter";
  EXPECT_EQ(r.page->speeds().at("c"), (ConnectionSpeed{0, 0})) << "seen for the first time";
}

TEST(ConnectionsPoll, ATickWhileTheTimersPollWaitsDoesNothing) {
  ConnectionsRig r;
  r.reply = snapshotText({connectionJson("a")});
  r.open();
  r.rig.client.hold = [](ActionMethod m, const Json&) { return m == ActionMethod::getConnections; };
  r.tick();
  ASSERT_EQ(r.rig.client.held.size(), 1u);
  EXPECT_TRUE(r.page->isPolling());
  r.tick();
  r.tick();
  EXPECT_EQ(r.rig.client.held.size(), 1u) << "no second timer poll while one waits";
  // Lifted before the old reply is completed, so that the next tick's poll is answered at once.
  r.rig.client.hold = nullptr;
  r.rig.client.held.front().reply.complete(Json(snapshotText({})));
  r.settle();
  EXPECT_FALSE(r.page->isPolling());
  r.tick();
  // The poll at opening, the held one and the last. The two ticks in between sent nothing, and
  // answering the held poll opened the guard again.
  EXPECT_EQ(r.rig.client.count(ActionMethod::getConnections), 3u);
}

TEST(ConnectionsPoll, NoReplyEmptiesActiveAndKeepsTheHistory) {
  ConnectionsRig r;
  r.reply = snapshotText({connectionJson("a", 5, 6)}, 10, 20);
  r.open();
  r.reply = snapshotText({connectionJson("a", 50, 60)}, 10, 20);
  r.tick();
  // An empty text stands for no reply. The active list and its totals are emptied, while the
  // history keeps its entry.
  r.reply = "";
  r.tick();
  EXPECT_TRUE(r.page->connectionsState().connections.empty());
  EXPECT_EQ(r.page->connectionsState().uploadTotal, 0);
  ASSERT_EQ(r.history().size(), 1u);
  // 50 comes from the second poll, so closing a connection does not fall back to its first record.
  EXPECT_EQ(r.history()[0].upload, 50) << "the values of the last reply that listed it";
  EXPECT_TRUE(r.page->activeIds().empty());
}

TEST(ConnectionsPoll, AMalformedConnectionFailsThePollAndChangesNothing) {
  ConnectionsRig r;
  r.reply = snapshotText({connectionJson("a", 5)});
  r.open();
  Json bad = connectionJson("b");
  // A number where the chain expects strings makes the record of "b" unreadable.
  bad["chains"] = Json::array({1});
  r.reply = snapshotText({connectionJson("a", 99), bad});
  r.tick();
  ASSERT_EQ(r.page->connectionsState().connections.size(), 1u);
  // "a" was valid with 99 in the same reply but still shows 5, so no part of a failed reply is
  // taken over.
  EXPECT_EQ(r.page->connectionsState().connections[0].upload, 5);
  EXPECT_TRUE(logged("[Connections] getConnections error: "));
  // An undecodable text is no connections, with the core's warning.
  r.reply = "not json";
  // Unlike the bad record above, which leaves the old list standing, this empties it.
  r.tick();
  EXPECT_TRUE(r.page->connectionsState().connections.empty());
  EXPECT_TRUE(logged("getConnections json.decode 失败: "));
}

TEST(ConnectionsPoll, AReplyAfterDisposalIsDropped) {
  ConnectionsRig r;
  r.rig.client.hold = [](ActionMethod m, const Json&) { return m == ActionMethod::getConnections; };
  r.open();
  ASSERT_EQ(r.rig.client.held.size(), 1u);
  // The page goes while its poll is still waiting. Completing the reply afterwards must neither
  // touch the destroyed page nor add to the history.
  r.page.reset();
  r.rig.client.held.front().reply.complete(Json(snapshotText({connectionJson("a")})));
  r.settle();
  EXPECT_EQ(r.history().size(), 0u);
  EXPECT_EQ(r.rig.time.pendingTimerCount(), 0u) << "the poll timer went with the page";
}

// The page starts on Active sorted by start time with no search and one poll
// timer; once disposed no timer is left, ticks poll nothing and a change of
// the history (which outlives the page) reaches no listener of it.
TEST(ConnectionsLifecycle, StartsAsDescribedAndLeavesNothingBehind) {
  ConnectionsRig r;
  r.reply = snapshotText({connectionJson("a", 1, 1)});
  // The probe is made after the rig and before the page, so the rig's own timers belong to its
  // starting count and the difference is what the page adds.
  qirvo::test::LifecycleProbe probe(&r.rig.time);
  r.open();
  EXPECT_EQ(r.page->tabIndex(), 0);
  EXPECT_EQ(r.page->sortType(), static_cast<int>(state::ConnectionSortType::startTime));
  EXPECT_EQ(r.page->query(), "");
  EXPECT_EQ(probe.now().timers, probe.before().timers + 1) << "the one-second poll timer";
  ASSERT_EQ(r.history().size(), 1u);

  r.page.reset();
  EXPECT_EQ(probe.leftOver(), "");
  // With the hold in place a poll would be caught in held, so an empty held after three seconds
  // shows that none was sent.
  r.rig.client.hold = [](ActionMethod m, const Json&) { return m == ActionMethod::getConnections; };
  r.tick(3s);
  EXPECT_TRUE(r.rig.client.held.empty()) << "no poll after disposal";
  r.container->readNotifier(state::requestsProvider)->clear();
  r.settle();
  EXPECT_EQ(r.history().size(), 0u);
}

TEST(ConnectionsPoll, TheHistoryDropsTheOldestAndDoesNotReaddWhileActive) {
  ConnectionsRig r;
  std::vector<Json> first;
  // 2,000 entries fill the history to its capacity without dropping one.
  for (int i = 0; i < 2000; ++i) first.push_back(connectionJson("c" + std::to_string(i)));
  r.reply = snapshotText(first);
  r.open();
  ASSERT_EQ(r.history().size(), 2000u);
  first.push_back(connectionJson("new"));
  r.reply = snapshotText(first);
  r.tick();
  ASSERT_EQ(r.history().size(), 2000u);
  EXPECT_EQ(r.history()[0].id, "c1") << "the 2,001st dropped the oldest";
  EXPECT_EQ(r.history().back().id, "new");
  // The same reply again, still listing c0, which is no longer in the history. Because the
  // previous poll already knew c0, it is updated if present and not inserted; otherwise it would
  // come back and push out another entry at each poll.
  r.tick();
  for (const ConnectionInfo& c : r.history()) EXPECT_NE(c.id, "c0") << "not added again while it stays active";

  // Clear Data: the connections still active are not added again.
  r.page->clearRequests();
  r.tick();
  EXPECT_EQ(r.history().size(), 0u);
}

TEST(ConnectionsPoll, CloseCommandsPollAtOnceOutsideTheGuard) {
  ConnectionsRig r;
  r.reply = snapshotText({connectionJson("a")});
  r.open();
  r.page->closeConnection("a");
  r.settle();
  EXPECT_EQ(r.rig.client.count(ActionMethod::closeConnection), 1u);
  // One poll at opening and one after the close. The clock has not moved, so the second cannot be
  // the timer's.
  EXPECT_EQ(r.rig.client.count(ActionMethod::getConnections), 2u);
  r.page->closeAllConnections();
  r.settle();
  EXPECT_EQ(r.rig.client.count(ActionMethod::closeConnections), 1u);
  EXPECT_EQ(r.rig.client.count(ActionMethod::getConnections), 3u);
}

TEST(ConnectionsPoll, RequestDotsFollowTheLatestCompletedPoll) {
  ConnectionsRig r;
  r.reply = snapshotText({connectionJson("a"), connectionJson("b")});
  r.open();
  r.page->setTabIndex(1);
  // Reads the row model anew on each call, so it sees the state after the latest poll. A missing
  // row fails the test and is not taken for a grey dot.
  const auto dotOf = [&](const std::string& id) {
    for (const ConnectionRow& row : r.page->requestRowModel().list())
      if (row.id == id) return row.active;
    ADD_FAILURE() << id;
    return false;
  };
  EXPECT_TRUE(dotOf("a"));
  r.reply = snapshotText({connectionJson("b")});
  r.tick();
  EXPECT_FALSE(dotOf("a")) << "grey after the next poll";
  EXPECT_TRUE(dotOf("b"));
}

// The one replacement per poll equals the one-by-one calls of the notifier.
TEST(RequestsHistory, ApplyPollEqualsTheOneByOneCalls) {
  // A fixed seed, so each run draws the same sequence and a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    // Two histories get the same input: batch through applyPoll, single through the calls it must
    // equal.
    state::ProviderContainer batch, single;
    const std::int64_t capacity = 2000;
    state::ConnectionsById previous;
    // Start from a history near its capacity now and then.
    const int seed = round % 3 == 0 ? 1990 : static_cast<int>(random() % 30);
    // 1990 entries leave room for 10. A poll brings up to 24 records, and the "n" ids are new at
    // first, so these rounds can go past 2000 and test the dropping. Ids "s0" to "s39" may meet
    // seeded entries, which tests the updates.
    for (int i = 0; i < seed; ++i) {
      ConnectionInfo c;
      c.id = "s" + std::to_string(i);
      batch.readNotifier(state::requestsProvider)->upsert(c);
      single.readNotifier(state::requestsProvider)->upsert(c);
    }
    for (int poll = 0; poll < 6; ++poll) {
      std::vector<ConnectionInfo> reply;
      const int n = static_cast<int>(random() % 25);
      for (int i = 0; i < n; ++i) {
        ConnectionInfo c;
        c.id = (random() % 2 ? "s" : "n") + std::to_string(random() % 40);
        c.upload = static_cast<std::int64_t>(random() % 1000);
        bool dup = false;
        // Ids are kept unique within a reply, because the map that applyPoll returns has one entry
        // per id and its size is compared below.
        for (const auto& x : reply) dup |= x.id == c.id;
        if (!dup) reply.push_back(c);
      }
      const List<ConnectionInfo> list(reply);
      state::ConnectionsById polled = batch.readNotifier(state::requestsProvider)->applyPoll(list, previous);
      auto one = single.readNotifier(state::requestsProvider);
      std::unordered_set<std::string> ids;
      for (const ConnectionInfo& c : list) {
        ids.insert(c.id);
        // A connection seen in the previous poll is only updated, so one that was dropped or
        // cleared does not return. Others are inserted, or replaced where the id is already in the
        // history.
        if (previous.contains(c.id))
          one->updateExisting(c);
        else
          one->upsert(c);
      }
      // A connection that vanished since the previous poll gets its last known record once more,
      // so its entry ends with final values.
      for (const auto& [id, last] : previous)
        if (!ids.contains(id)) one->updateExisting(*last);
      const auto& a = *batch.read(state::requestsProvider);
      const auto& b = *single.read(state::requestsProvider);
      ASSERT_EQ(a.size(), b.size()) << "round " << round << " poll " << poll;
      for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "round " << round << " at " << i;
      EXPECT_LE(static_cast<std::int64_t>(a.size()), capacity);
      ASSERT_EQ(polled.size(), ids.size());
      for (const ConnectionInfo& c : list) ASSERT_EQ(*polled.at(c.id), c);
      // The result of one poll is the previous state of the next, as on the page.
      previous = std::move(polled);
    }
  }
}

// The history shares the reply's records, yet holds no reply but the latest:
// an entry whose connection vanished keeps a record of its own.
TEST(RequestsHistory, ApplyPollKeepsNoOlderReply) {
  state::ProviderContainer container;
  auto history = container.readNotifier(state::requestsProvider);
  ConnectionInfo a, b;
  a.id = "a";
  a.upload = 5;
  b.id = "b";
  // A weak pointer sees whether the record is still held without holding it itself.
  std::weak_ptr<const ConnectionInfo> firstReply;
  state::ConnectionsById previous;
  {
    // The inner scope ends the test's own hold on the reply, so afterwards only the history and
    // the map can keep its records alive.
    const List<ConnectionInfo> reply(std::vector<ConnectionInfo>{a, b});
    previous = history->applyPoll(reply, {});
    firstReply = previous.at("a");
  }
  EXPECT_FALSE(firstReply.expired()) << "the history and the map share it";
  b.upload = 7;
  {
    const List<ConnectionInfo> reply(std::vector<ConnectionInfo>{b});  // a closed
    // Assigning the new map lets go of the old one. "a" is not in this reply, so its history entry
    // is the last thing that could still hold the first reply's record.
    previous = history->applyPoll(reply, previous);
  }
  // Expired although "a" is still listed below, so the entry now has a copy. Sharing on would keep
  // memory of an old reply in use for as long as the closed connection stays in the history.
  EXPECT_TRUE(firstReply.expired());
  const auto& list = *container.read(state::requestsProvider);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], a) << "the closed one keeps its last record";
  EXPECT_EQ(list[1], b);
}

}  // namespace
}  // namespace qirvo::screens::test
