/*
 * Runs the plugin repository against sealed plugins and a scripted secure store, and compares what
 * it shows with what it stored. Each operation reads the stored list, changes it and writes it
 * back, one operation at a time. The tests look at both sides: shown() goes through the
 * repository, while installedRows() and stored() read the host's map directly. Counting the write
 * calls tells a skipped write from one that stored the same list again. Several cases damage or
 * replace the stored text first, to pin down which records survive.
 */
#include <gtest/gtest.h>

#include "app/state/provider/state_error.h"
#include "tests/app/plugins/support/plugin_rig.h"
#include "tests/support/async_probe.h"

namespace qirvo::plugins {
namespace {

using records::Json;

using qirvo::test::logged;
using qirvo::test::loggedCount;
using test::manifest;
using test::PluginRig;

InstalledPlugin record(std::string id, std::int64_t order, bool enabled = true) {
  InstalledPlugin r;
  r.pluginId = std::move(id);
  r.order = order;
  r.enabled = enabled;
  return r;
}

// Gives the records the stored shape, an object with the array under "plugins", so a test can
// place a list that the repository never wrote.
Json storedList(const std::vector<InstalledPlugin>& records) {
  Json list = Json::array();
  for (const auto& r : records) list.push_back(r.toJson());
  return Json{{"plugins", list}};
}

class PluginRepositoryTest : public ::testing::Test {
 protected:
  // The numbers are chosen so that priority alone would give a wrong order: "last" has 0, lower
  // than any other, and still belongs at the end. The two plugins with 50 are there for ties.
  void SetUp() override {
    rig.addPlugin(manifest("first", 5, "first"));
    rig.addPlugin(manifest("n10", 10));
    rig.addPlugin(manifest("n50", 50));
    rig.addPlugin(manifest("n50b", 50));
    rig.addPlugin(manifest("n90", 90));
    rig.addPlugin(manifest("last", 0, "last"));
    repo = rig.repository();
  }
  template <class T>
  T wait(QCoro::Task<T> task) {
    return PluginRig::wait(std::move(task));
  }
  // Goes through readInstalled, which is more than a read: it drops records whose plugin is gone
  // and writes the list back. A test that counts writes has to allow for this.
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (const PluginDetail& d : wait(repo->readInstalled())) out.push_back(d.plugin.id);
    return out;
  }
  PluginRig rig;
  std::shared_ptr<PluginRepository> repo;
};

TEST_F(PluginRepositoryTest, InstallPlacesByPlacementAndPriority) {
  // Installed in a mixed order on purpose, so the result can only come from placement and
  // priority. Of the two with 50, the one installed later goes behind.
  for (const char* id : {"n90", "n10", "n50", "last", "first", "n50b"}) wait(repo->install(id));
  EXPECT_EQ(rig.installedRows(),
            (std::vector<std::string>{"first:0", "n10:1", "n50:2", "n50b:3", "n90:4", "last:5"}))
      << "the second 50 goes after the first and before the 90";
  EXPECT_EQ(shown(), (std::vector<std::string>{"first", "n10", "n50", "n50b", "n90", "last"}));

  const Json stored = rig.stored(kInstalledPluginsKey)["plugins"][0];
  // The time of installation comes from the rig's clock and is stored as local time, not UTC.
  EXPECT_EQ(stored["installedAt"], state::IsoDateTime::fromQDateTime(rig.time->currentDateTimeUtc().toLocalTime()).toIso8601());
  EXPECT_EQ(stored["config"], Json::object());

  // Taken after the six installs, so that the repeated install and the failing one below can each
  // be shown to write nothing.
  const int writes = rig.writesOf(kInstalledPluginsKey);
  wait(repo->install("n50"));
  EXPECT_EQ(rig.writesOf(kInstalledPluginsKey), writes) << "installing twice changes nothing";
  try {
    wait(repo->install("nowhere"));
    ADD_FAILURE();
  } catch (const state::StateError& e) {
    EXPECT_STREQ(e.what(), "Plugin not found: nowhere");
  }
  EXPECT_EQ(rig.writesOf(kInstalledPluginsKey), writes);
}

TEST(ComputeInsertOrderTest, BeforeTheFirstRecordItBelongsBefore) {
  auto plugin = [](std::string id, PluginPlacement placement, std::int64_t priority) {
    Plugin p;
    p.id = std::move(id);
    p.placement = placement;
    p.priority = priority;
    return p;
  };
  using P = PluginPlacement;
  // Placement is compared first, then priority. The orders in the rows refer to these plugins in
  // stored order: f 0, a 1, b 2, c 3, a record without a plugin 4, z 5.
  const std::vector<Plugin> catalogue = {plugin("f", P::first, 100), plugin("a", P::normal, 10),
                                         plugin("b", P::normal, 50), plugin("c", P::normal, 90),
                                         plugin("z", P::last, 0)};
  // Stored out of order on purpose, with a record whose plugin is gone (normal, 999).
  const std::vector<InstalledPlugin> records = {record("c", 3), record("f", 0), record("gone", 4), record("a", 1),
                                                record("b", 2), record("z", 5)};
  struct Row {
    Plugin plugin;
    std::int64_t order;
  };
  // A tie goes behind: normal 50 passes b (50) and stops at c (90), giving 3, while 49 stops at b,
  // giving 2. The record without a plugin counts as normal 999, so 998 gives 4, and 999 passes it
  // and stops at z, giving 5. Last 0 ties with z and gets 6, one past the end.
  const std::vector<Row> rows = {
      {plugin("new", P::first, 99), 0},    {plugin("new", P::first, 100), 1},  {plugin("new", P::normal, 9), 1},
      {plugin("new", P::normal, 10), 2},   {plugin("new", P::normal, 49), 2},  {plugin("new", P::normal, 50), 3},
      {plugin("new", P::normal, 91), 4},   {plugin("new", P::normal, 998), 4}, {plugin("new", P::normal, 999), 5},
      {plugin("new", P::last, -5), 5},     {plugin("new", P::last, 0), 6},
  };
  for (const Row& row : rows)
    EXPECT_EQ(PluginRepository::computeInsertOrder(records, row.plugin, catalogue), row.order)
        << static_cast<int>(row.plugin.placement) << " " << row.plugin.priority;
  // With no records the order starts at 0. With one record at 7 the answer is 8, so the end is
  // counted from the highest stored order and not from the number of records.
  EXPECT_EQ(PluginRepository::computeInsertOrder({}, plugin("x", P::last, 0), catalogue), 0);
  EXPECT_EQ(PluginRepository::computeInsertOrder({record("a", 7)}, plugin("x", P::last, 0), catalogue), 8);
}

TEST_F(PluginRepositoryTest, UninstallEnableAndConfig) {
  for (const char* id : {"n10", "n50", "n90"}) wait(repo->install(id));
  wait(repo->setEnabled("n50", false));
  wait(repo->setConfig("n50", Map<std::string, OpenJson>{{"listen", OpenJson("127.0.0.1:53")}}));
  wait(repo->setConfig("n50", Map<std::string, OpenJson>{{"mode", OpenJson("fast")}}));
  // Index 1 is n50, since the stored array runs n10, n50, n90.
  const Json n50 = rig.stored(kInstalledPluginsKey)["plugins"][1];
  EXPECT_EQ(n50["config"], Json::parse(R"({"mode": "fast"})")) << "the whole map is replaced";
  EXPECT_FALSE(n50["enabled"].get<bool>());

  const int writes = rig.writesOf(kInstalledPluginsKey);
  // The plugin "last" is in the catalogue but was not installed, so there is no record to change.
  wait(repo->setEnabled("last", false));
  wait(repo->setConfig("last", {}));
  EXPECT_EQ(rig.writesOf(kInstalledPluginsKey), writes) << "no record, nothing written";

  wait(repo->uninstall("n10"));
  // The orders close up from 0 after a removal, and n50 stays disabled, which the "-" shows.
  EXPECT_EQ(rig.installedRows(), (std::vector<std::string>{"n50:0-", "n90:1"}));
  // Unlike a repeated install, removing an absent id still writes, so two uninstalls make two
  // writes.
  wait(repo->uninstall("n10"));
  EXPECT_EQ(rig.writesOf(kInstalledPluginsKey), writes + 2) << "an unchanged list is written again";
}

TEST_F(PluginRepositoryTest, OrphansAreDroppedAndRenumbered) {
  // No plugin folder exists for "gone". Its record is removed for good and n90 moves from 2 to 1
  // in the store.
  rig.store(kInstalledPluginsKey, storedList({record("n10", 0), record("gone", 1), record("n90", 2)}));
  EXPECT_EQ(shown(), (std::vector<std::string>{"n10", "n90"}));
  EXPECT_EQ(rig.installedRows(), (std::vector<std::string>{"n10:0", "n90:1"}));
  EXPECT_TRUE(logged("[INFO] [PLUGIN] Cleaned orphaned installed plugins"));
}

TEST_F(PluginRepositoryTest, OneUnreadableRecordCostsOnlyItselfAndIsKeptAside) {
  Json list = storedList({record("n10", 0), record("n90", 2)});
  // With an id and an order alone this record cannot be parsed. Its plugin is in the catalogue, so
  // it is left out for being unreadable and not for being an orphan.
  list["plugins"].insert(list["plugins"].begin() + 1, Json::parse(R"({"pluginId": "n50", "order": 1})"));
  rig.store(kInstalledPluginsKey, list);
  EXPECT_EQ(shown(), (std::vector<std::string>{"n10", "n90"}));
  EXPECT_EQ(loggedCount("[WARNING] [PLUGIN] Failed to parse installed plugins: "), 1u);
  EXPECT_EQ(rig.writesOf(kInstalledPluginsKey), 0) << "nothing is written by a read";

  wait(repo->install("n50b"));
  // n50b goes between 10 and 90 as if the unreadable record were not there.
  EXPECT_EQ(rig.installedRows(), (std::vector<std::string>{"n10:0", "n50b:1", "n90:2"}));
  EXPECT_EQ(rig.stored(kUnreadableInstalledPluginsKey), list) << "the text not fully read, before it was replaced";
  const int copies = rig.writesOf(kUnreadableInstalledPluginsKey);
  wait(repo->install("n50"));
  EXPECT_EQ(rig.writesOf(kUnreadableInstalledPluginsKey), copies) << "a readable list is not copied";

  // Here the whole list has the wrong type. It reads as empty, and the next install first puts the
  // old text aside in place of the earlier copy.
  rig.store(kInstalledPluginsKey, Json{{"plugins", "all of them"}});
  EXPECT_TRUE(shown().empty());
  wait(repo->install("n10"));
  EXPECT_EQ(rig.stored(kUnreadableInstalledPluginsKey), (Json{{"plugins", "all of them"}}));
}

TEST_F(PluginRepositoryTest, AssetsThatFailToLoadKeepTheirRecordsUnshown) {
  rig.store(kInstalledPluginsKey,
            storedList({record("n10", 0), record("n50", 1, false).with(&InstalledPlugin::config,
                                                                     Map<std::string, OpenJson>{{"k", OpenJson(1)}}),
                        record("n90", 2)}));
  // The intact script is kept so it can be put back later. Cutting its last four bytes makes it
  // fail to open while the plugin's folder stays, which sets this case apart from an orphan.
  std::string sealed = qirvo::test::readFile(rig.dir / "assets/plugins/n50/n50.js.enc");
  qirvo::test::writeFile(rig.dir / "assets/plugins/n50/n50.js.enc", sealed.substr(0, sealed.size() - 4));
  EXPECT_EQ(shown(), (std::vector<std::string>{"n10", "n90"}));
  wait(repo->install("n50b"));
  wait(repo->uninstall("n10"));
  wait(repo->reorder({"n90", "n50b"}));
  // The damaged plugin was not shown, so the reorder could not name it. Its record follows the
  // named ones and is still disabled.
  EXPECT_EQ(rig.installedRows(), (std::vector<std::string>{"n90:0", "n50b:1", "n50:2-"}));

  qirvo::test::writeFile(rig.dir / "assets/plugins/n50/n50.js.enc", sealed);
  repo = rig.repository();  // a new catalogue read
  const std::vector<PluginDetail> back = wait(repo->readInstalled());
  ASSERT_EQ(back.size(), 3u);
  // The shown list goes by priority before stored order: n50b (50, order 1), n50 (50, order 2),
  // n90 (90). That puts n50 in the middle although its stored order is the highest.
  EXPECT_EQ(back[1].plugin.id, "n50");
  EXPECT_FALSE(back[1].installed->enabled);
  EXPECT_EQ(back[1].installed->config.find("k")->json(), 1) << "its settings are intact";

  // With no key nothing can be opened, so the catalogue is empty. If that counted as every plugin
  // being gone, one such start would wipe the user's list.
  shell::UnsafeBox::configure();
  repo = rig.repository();
  const int writes = rig.writesOf(kInstalledPluginsKey);
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(rig.writesOf(kInstalledPluginsKey), writes) << "an empty catalogue drops nothing";
}

TEST_F(PluginRepositoryTest, ReorderKeepsWhatAStaleListLacks) {
  for (const char* id : {"n10", "n50", "n50b", "n90"}) wait(repo->install(id));
  wait(repo->reorder({"n90", "n50b", "n50", "n10"}));
  EXPECT_EQ(rig.installedRows(), (std::vector<std::string>{"n90:0", "n50b:1", "n50:2", "n10:3"})) << "a full list";
  // After n50 and n10, the two records not named follow as n50b (50) and n90 (90). Priority
  // decides here, although n90 was stored ahead of n50b.
  wait(repo->reorder({"n50", "nowhere", "last", "n50", "n10"}));
  EXPECT_EQ(rig.installedRows(), (std::vector<std::string>{"n50:0", "n10:1", "n50b:2", "n90:3"}))
      << "unknown, uninstalled and repeated ids are passed over; missing records follow in their order";
}

TEST_F(PluginRepositoryTest, SeededIdsRead) {
  EXPECT_TRUE(wait(repo->readSeededIds()).empty());
  // A null or missing list means no ids and is not reported. A wrong type is reported and the
  // whole value dropped: with "a" beside the number 1, even "a" is not returned. Two rows are of
  // that kind, hence two warnings.
  const std::vector<std::pair<Json, std::set<std::string>>> rows = {
      {Json{{"pluginIds", {"b", "a"}}}, {"a", "b"}},
      {Json{{"pluginIds", nullptr}}, {}},
      {Json::object(), {}},
      {Json{{"pluginIds", {"a", 1}}}, {}},
      {Json{{"pluginIds", "a"}}, {}},
  };
  for (const auto& [value, ids] : rows) {
    rig.store(kSeededPluginIdsKey, value);
    EXPECT_EQ(wait(repo->readSeededIds()), ids) << value.dump();
  }
  EXPECT_EQ(loggedCount("[WARNING] [PLUGIN] Failed to parse seeded preinstalled plugin ids: "), 2u);
}

TEST_F(PluginRepositoryTest, OneOperationAtATime) {
  // Each install reads the list and writes it back; without the lock the
  // second would read before the first wrote and one install would be lost.
  auto a = qirvo::test::startProbe(repo->install("n10"));
  // Started without waiting for the first, so the calls overlap unless the repository queues them.
  // The third only works on the record that the first one wrote.
  auto b = qirvo::test::startProbe(repo->install("n90"));
  auto c = qirvo::test::startProbe(repo->setEnabled("n10", false));
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return a.done() && b.done() && c.done(); }));
  EXPECT_EQ(rig.installedRows(), (std::vector<std::string>{"n10:0-", "n90:1"}));
  std::vector<QString> sequence;
  for (const auto& call : rig.host.calls)
    if (call.arguments.value("key").toString() == kInstalledPluginsKey) sequence.push_back(call.method);
  // Strict pairs show that no operation read the list between another's read and write.
  EXPECT_EQ(sequence, (std::vector<QString>{"read", "write", "read", "write", "read", "write"}));

  // A held write holds the next operation's read.
  rig.host.holdNext = 2;
  auto held = qirvo::test::startProbe(repo->uninstall("n90"));
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return rig.host.heldCount() == 1; }));
  rig.host.releaseHeld();  // the read; the write is held next
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return rig.host.heldCount() == 1; }));
  auto next = qirvo::test::startProbe(repo->readInstalled());
  // Gives the queued read many turns of the event loop in which it could wrongly start. The last
  // host call must still be the held write.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(next.done());
  EXPECT_EQ(rig.host.calls.back().method, "write");
  rig.host.releaseHeld();
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return held.done() && next.done(); }));
  // n90 is gone, so n10 is left. A read that had slipped in before the write would have found two.
  EXPECT_EQ(next.value().size(), 1u) << "it read the list the first operation wrote";
}

}  // namespace
}  // namespace qirvo::plugins
