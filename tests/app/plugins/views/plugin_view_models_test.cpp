/*
 * Drives the view models of the plugin pages over a fake service, a fake presenter and a recording
 * apply service. A test sets the service's lists, attaches a model to the container and spins the
 * event loop until the model has caught up. User actions then go through the model, and the test
 * checks the calls that reach the service and the applies that follow. A list swapped in the
 * service reaches the models after the provider is invalidated. Held calls make the time between
 * an action and its result visible.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "app/l10n/l10n_locale.h"
#include "app/l10n/messages.h"
#include "app/plugins/view/dns_plugin_settings.h"
#include "app/plugins/view/installed_plugins_list_model.h"
#include "app/plugins/view/marketplace_model.h"
#include "app/plugins/view/plugin_config_editor_model.h"
#include "app/plugins/view/plugin_view_rules.h"
#include "app/plugins/view/plugins_page_model.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/state/async/error_sink.h"
#include "app/state/stores/flag_notifiers.h"
#include "app/ui/navigation/navigator.h"
#include "tests/app/plugins/views/views_rig.h"

namespace qirvo::plugins {
namespace {

using qirvo::test::spinUntil;
using records::Json;
using test::installedEntry;
using test::plugin;
using test::ViewsRig;

Plugin tagged(Plugin p, std::vector<std::string> tags) {
  p.tags = List<std::string>(std::move(tags));
  return p;
}

// Reduces the rows to their ids, so a whole list can be compared at once and its order counts too.
std::vector<QString> ids(const List<MarketplaceCardRow>& rows) {
  std::vector<QString> out;
  for (const auto& r : rows) out.push_back(r.pluginId);
  return out;
}

template <class T>
bool waitFor(const T& done) {
  // The models update through the event loop, so a condition has to be awaited by spinning it; a
  // plain check right after an action could come too early.
  return spinUntil(done);
}

class PluginViewModelsTest : public ::testing::Test {
 protected:
  // Loads the English messages, since the tests compare texts such as labels and error lines word
  // for word.
  void SetUp() override { l10n::Messages::load(l10n::Locale(QStringLiteral("en"))); }
};

TEST_F(PluginViewModelsTest, PageBadgeFollowsEnabledCompatibleCount) {
  ViewsRig rig;
  Plugin newer = plugin("newer");
  newer.minAppVersion = "9.0";
  // One of the three counts: the second is switched off and the third asks for version 9.0.
  rig.service->installed = {installedEntry(plugin("a")), installedEntry(plugin("b"), false), installedEntry(newer)};
  PluginsPageModel page;
  page.attach(*rig.container);
  ASSERT_TRUE(waitFor([&] { return page.enabledCount() == 1; }));
  EXPECT_TRUE(page.showBadge());
  EXPECT_EQ(page.badgeText(), "1");
  EXPECT_EQ(page.currentTab(), 0);

  rig.service->installed = {};
  // Changing the fake service's list notifies nobody; the invalidate is what makes the provider
  // read it again.
  rig.container->invalidate(installedPluginsProvider);
  ASSERT_TRUE(waitFor([&] { return page.enabledCount() == 0; }));
  EXPECT_FALSE(page.showBadge());
}

TEST_F(PluginViewModelsTest, TagBarAndFilter) {
  ViewsRig rig;
  rig.service->market = {{tagged(plugin("a"), {"games"}), false}, {tagged(plugin("b"), {"dns", "games"}), true}};
  MarketplaceModel market;
  // Checks every change the model announces against Qt's rules for item models and aborts on a
  // breach. It is set up before attach, so the first fill is watched as well.
  QAbstractItemModelTester tester(market.items(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  market.attach(*rig.container);
  // Waits for the rows as well as the status, as the checks below index into them.
  ASSERT_TRUE(waitFor([&] { return market.status() == MarketplaceModel::Ready && market.rows().size() == 2; }));
  ASSERT_TRUE(market.showTagBar());
  EXPECT_TRUE(market.allSelected());
  ASSERT_EQ(market.tagRows().size(), 2u);
  EXPECT_EQ(market.tagRows()[0].tag, "games");  // the known tags in their fixed order
  EXPECT_EQ(market.tagRows()[1].label, "DNS");

  market.selectTag("dns");
  ASSERT_TRUE(waitFor([&] { return market.rows().size() == 1; }));
  // Both plugins carry "games" but one carries "dns", so a single card is left.
  EXPECT_EQ(ids(market.rows()), std::vector<QString>{"b"});
  EXPECT_FALSE(market.allSelected());
  EXPECT_TRUE(market.tagRows()[1].selected);

  // The tag vanishes from the catalogue: nothing is listed and nothing is
  // selected, "All" neither, until the user taps "All".
  rig.service->market = {{tagged(plugin("a"), {"games"}), false}};
  rig.container->invalidate(marketplaceItemsProvider);
  // The tag bar shrinking from two tags to one is the sign that the new catalogue has arrived.
  ASSERT_TRUE(waitFor([&] { return market.tagRows().size() == 1; }));
  EXPECT_TRUE(market.empty());
  EXPECT_FALSE(market.allSelected());
  EXPECT_FALSE(market.tagRows()[0].selected);
  // The empty tag stands for "All".
  market.selectTag("");
  ASSERT_TRUE(waitFor([&] { return market.rows().size() == 1; }));
  EXPECT_TRUE(market.allSelected());

  // A catalogue without tags leaves nothing to filter by, so the bar goes away altogether.
  rig.service->market = {{plugin("plain"), false}};
  rig.container->invalidate(marketplaceItemsProvider);
  ASSERT_TRUE(waitFor([&] { return !market.showTagBar(); }));
}

TEST_F(PluginViewModelsTest, BusySignalsNoRowAndCardActions) {
  ViewsRig rig;
  rig.service->market = {{plugin("a"), false}, {plugin("b"), true}};
  MarketplaceModel market;
  auto context = std::make_shared<qirvo::test::FakeViewContext>();
  market.setViewContext(context);
  market.attach(*rig.container);
  ASSERT_TRUE(waitFor([&] { return market.rows().size() == 2; }));

  // Keeps the apply that follows an install waiting until the test completes it. Without this the
  // busy state could be over before it was looked at.
  async::Completer<bool> applyHeld;
  rig.apply->onRun = [&](const config::ApplyRunOptions&) -> QCoro::Task<bool> { co_return co_await applyHeld.future(); };
  QSignalSpy rowsChanged(market.items(), &QAbstractItemModel::dataChanged);
  QSignalSpy busy(&market, &MarketplaceModel::busyChanged);
  market.install("a");
  ASSERT_TRUE(waitFor([&] { return market.busy(); }));
  // While an action is running, a card's button turns into the ring.
  EXPECT_EQ(market.buttonKind(false, false), int(MarketplaceButton::busyRing));
  // Being busy is a state of the whole model and not of a row, so no row reports a change and the
  // cards are not refreshed for it.
  EXPECT_EQ(rowsChanged.count(), 0);
  applyHeld.complete(true);
  ASSERT_TRUE(waitFor([&] { return !market.busy(); }));
  EXPECT_EQ(rig.service->calls, std::vector<std::string>{"install:a"});
  EXPECT_EQ(rig.apply->applyCalls.size(), 1u);
  EXPECT_TRUE(rig.apply->applyCalls[0].silence);
  // The uninstall below runs an apply of its own, which should not go through the held function.
  rig.apply->onRun = nullptr;

  // Uninstall only on a confirmed dialog.
  market.uninstall("b");
  // The count is 1 each time a dialog is awaited, because answering takes the previous one off the
  // list.
  ASSERT_TRUE(waitFor([&] { return rig.presenter->dialogs.size() == 1; }));
  rig.presenter->answerDialog(QVariant(false));
  market.uninstall("b");
  ASSERT_TRUE(waitFor([&] { return rig.presenter->dialogs.size() == 1; }));
  // No answer at all, as when a dialog is dismissed, counts the same as a refusal.
  rig.presenter->answerDialog(std::nullopt);
  // Gives a wrongly started uninstall the time to reach the service. The one call still counted is
  // the install from before.
  rig.settle();
  EXPECT_EQ(rig.service->calls.size(), 1u);
  market.uninstall("b");
  ASSERT_TRUE(waitFor([&] { return rig.presenter->dialogs.size() == 1; }));
  rig.presenter->answerDialog(QVariant(true));
  ASSERT_TRUE(waitFor([&] { return rig.service->calls.size() == 2; }));
  EXPECT_EQ(rig.service->calls[1], "uninstall:b");
  ASSERT_TRUE(waitFor([&] { return rig.apply->applyCalls.size() == 2; }));
}

TEST_F(PluginViewModelsTest, DetailSheetInstallsWithoutFollowUpAndCloses) {
  ViewsRig rig;
  ui::Navigator navigator;
  // A page lies under the sheet, so closing the sheet leaves something to return to.
  navigator.pushPage(QUrl(QStringLiteral("qrc:/home.qml")));
  auto* route = navigator.pushPage(QUrl(QStringLiteral("qrc:/sheet.qml")));
  auto* sheet = new PluginDetailSheetModel(plugin("a"), false, "0.17.5", route);
  sheet->attach(*rig.container);
  sheet->setRoute(route);
  auto probe = qirvo::test::startProbe(sheet->installNow());
  ASSERT_TRUE(waitFor([&] { return probe.done(); }));
  EXPECT_EQ(rig.service->calls, std::vector<std::string>{"install:a"});
  // The apply is left out here, unlike an install from a card, which runs one silently.
  EXPECT_TRUE(rig.apply->applyCalls.empty());
  EXPECT_FALSE(route->isActive());
}

TEST_F(PluginViewModelsTest, InstalledSections) {
  struct Row {
    const char* what;
    std::vector<PluginDetail> entries;
    std::vector<int> groupSizes;
    bool dividerAfterFirst;  // before the first group
    bool dividerBeforeLast;
  };
  // Normal entries form one group per priority, lowest first: 20, 10, 10 become groups of 2 and 1.
  // Entries placed first or last stand outside the groups, so the second row has none and still
  // gets the divider before the last section.
  const std::vector<Row> rows = {
      {"two groups",
       {installedEntry(plugin("p20", 20)), installedEntry(plugin("a10", 10)), installedEntry(plugin("b10", 10), true, 1)},
       {2, 1}, false, false},
      {"first and last only",
       {installedEntry(plugin("f", 0, PluginPlacement::first)), installedEntry(plugin("l", 0, PluginPlacement::last))},
       {}, false, true},
      {"one group", {installedEntry(plugin("a")), installedEntry(plugin("b"))}, {2}, false, false},
      {"first, group and last",
       {installedEntry(plugin("f", 0, PluginPlacement::first)), installedEntry(plugin("a")),
        installedEntry(plugin("l", 0, PluginPlacement::last))},
       {1}, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ViewsRig rig;
    InstalledPluginsListModel list;
    list.setEntries(std::make_shared<const std::vector<PluginDetail>>(row.entries));
    ASSERT_EQ(list.sections().groups.size(), row.groupSizes.size());
    for (std::size_t i = 0; i < row.groupSizes.size(); ++i) {
      EXPECT_EQ(int(list.sections().groups[i].entries.size()), row.groupSizes[i]);
      // Even a group with one entry offers dragging; entries placed first or last never do.
      EXPECT_TRUE(list.groupModel(int(i))->list()[0].draggable);
    }
    // Without a group there is no model to ask, so the expected first divider is not looked at in
    // that row.
    if (!row.groupSizes.empty()) {
      EXPECT_EQ(list.groupModel(0)->dividerBefore(), row.dividerAfterFirst);
    }
    EXPECT_EQ(list.dividerBeforeLast(), row.dividerBeforeLast);
    for (const auto& r : list.firstModel().list()) EXPECT_FALSE(r.draggable);
    for (const auto& r : list.lastModel().list()) EXPECT_FALSE(r.draggable);
  }
}

TEST_F(PluginViewModelsTest, ListRegroupsOnANewListObjectOnly) {
  InstalledPluginsListModel list;
  auto entries = std::make_shared<const std::vector<PluginDetail>>(
      std::vector<PluginDetail>{installedEntry(plugin("a")), installedEntry(plugin("b"))});
  list.setEntries(entries);
  const int once = list.regroupCount();
  // The same pointer again means the same list, and the grouping is kept.
  list.setEntries(entries);
  EXPECT_EQ(list.regroupCount(), once);
  // The content is equal but the object is new, and that alone makes it group again. The
  // comparison is by identity, which spares comparing every entry.
  list.setEntries(std::make_shared<const std::vector<PluginDetail>>(*entries));
  EXPECT_EQ(list.regroupCount(), once + 1);
}

TEST_F(PluginViewModelsTest, ReorderInsideAGroup) {
  ViewsRig rig;
  // Dragging happens inside the group a, b, c. The entry placed first and the group with priority
  // 20 are there to show that they keep their places in what is sent.
  rig.service->installed = {installedEntry(plugin("f", 0, PluginPlacement::first)),
                            installedEntry(plugin("a"), true, 1), installedEntry(plugin("b"), true, 2),
                            installedEntry(plugin("c"), true, 3), installedEntry(plugin("z", 20), true, 4)};
  InstalledPluginsListModel list;
  list.attach(*rig.container);
  ASSERT_TRUE(waitFor([&] { return list.sections().groups.size() == 2; }));

  // Back on its own place: no action.
  for (int gap : {0, 1}) {
    // Positions are gaps between rows. Gaps 0 and 1 lie on either side of row 0, so both leave it
    // where it is, and the call returns false without asking the service.
    auto same = qirvo::test::startProbe(list.moveInGroupNow(0, 0, gap));
    ASSERT_TRUE(waitFor([&] { return same.done(); }));
    EXPECT_FALSE(same.value());
  }
  EXPECT_TRUE(rig.service->calls.empty());

  // The first of three to the end: gap 3 lands at 2; shown at once.
  auto moved = qirvo::test::startProbe(list.moveInGroupNow(0, 0, 3));
  // Checked without spinning the loop: the new order is shown before the service has answered.
  EXPECT_EQ(list.groupModel(0)->list()[2].pluginId, "a");
  ASSERT_TRUE(waitFor([&] { return moved.done(); }));
  EXPECT_TRUE(moved.value());
  // The service gets the ids of the whole list in their new order, not just those of the group.
  EXPECT_EQ(rig.service->calls, std::vector<std::string>{"reorder:f,b,c,a,z,"});
  ASSERT_TRUE(waitFor([&] { return rig.apply->applyCalls.size() == 1; }));
}

TEST_F(PluginViewModelsTest, FailedReorderShowsTheStoredOrder) {
  ViewsRig rig;
  rig.service->installed = {installedEntry(plugin("a"), true, 0), installedEntry(plugin("b"), true, 1)};
  rig.service->failReorder = true;
  // Holding the call gives the test a moment in which the moved order is on show and the failure
  // has not come yet.
  rig.service->holdReorder = true;
  InstalledPluginsListModel list;
  list.attach(*rig.container);
  ASSERT_TRUE(waitFor([&] { return list.sections().groups.size() == 1; }));
  // Moves the second row to the gap before the first.
  auto moved = qirvo::test::startProbe(list.moveInGroupNow(0, 1, 0));
  EXPECT_EQ(list.groupModel(0)->list()[0].pluginId, "b");
  ASSERT_TRUE(waitFor([&] { return rig.service->held.size() == 1; }));
  rig.service->release(0);
  ASSERT_TRUE(waitFor([&] { return moved.done(); }));
  EXPECT_FALSE(moved.value());
  // After the failure the list goes back to what is stored. Nothing was changed, so no apply runs
  // either.
  EXPECT_EQ(list.groupModel(0)->list()[0].pluginId, "a");
  EXPECT_EQ(list.groupModel(0)->list()[1].pluginId, "b");
  EXPECT_TRUE(rig.apply->applyCalls.empty());
}

// --- the configuration editor ---------------------------------------------

PluginConfigField field(const std::string& key, PluginConfigFieldType type, std::optional<Json> def = std::nullopt) {
  PluginConfigField f;
  f.key = key;
  f.type = type;
  f.label = key;
  // Set only when a default is given, so a field without one stays distinct from a field with an
  // empty one.
  if (def) f.defaultValue = OpenJson(*def);
  return f;
}

List<PluginConfigOption> options(std::vector<std::string> values) {
  std::vector<PluginConfigOption> out;
  // The label differs from the value by its "L", so a check can tell which of the two is being
  // shown.
  for (const auto& v : values) out.push_back({v, "L" + v, std::nullopt});
  return List<PluginConfigOption>(std::move(out));
}

PluginDetail configurable(Map<std::string, OpenJson> stored) {
  Plugin p = plugin("cfg");
  PluginConfigField multi = field("m", PluginConfigFieldType::multiselect);
  multi.options = options({"x", "y", "z"});
  PluginConfigField sel = field("s", PluginConfigFieldType::select);
  sel.options = options({"one", "two"});
  // The tests address the editor's rows by position in this list: a 0, b 1, t 2, m 3, s 4. Just a
  // and b have defaults, 2 and true.
  p.configSchema = PluginConfigSchema{List<PluginConfigField>(
      {field("a", PluginConfigFieldType::number, Json(2)), field("b", PluginConfigFieldType::boolean, Json(true)),
       field("t", PluginConfigFieldType::text), multi, sel})};
  return installedEntry(p, true, 0, std::move(stored));
}

Json saved(const std::vector<std::pair<std::string, Map<std::string, OpenJson>>>& updates, std::size_t i) {
  // Turns one recorded update into JSON for a single comparison. An index past the recorded
  // updates throws instead of reading beyond them.
  Json out = Json::object();
  for (const auto& [k, v] : updates.at(i).second) out[k] = v.json();
  return out;
}

TEST_F(PluginViewModelsTest, EditorMergesDefaultsAndKeepsUnknownKeys) {
  ViewsRig rig;
  rig.service->installed = {configurable({{"a", OpenJson(1)}, {"extra", OpenJson("kept")}, {"s", OpenJson(5)}})};
  PluginConfigEditorModel editor(rig.service->installed[0], installedViewSave(*rig.container, "cfg"));
  editor.attach(*rig.container);
  // A number where a select's text belongs counts as absent: the first option.
  EXPECT_EQ(editor.rowList()[4].valueText, "Lone");
  EXPECT_EQ(editor.rowList()[3].valueText, "None selected");
  EXPECT_EQ(editor.rowList()[2].valueText, "Tap to input");
  EXPECT_TRUE(editor.rowList()[2].valueMuted);
  EXPECT_EQ(editor.headerActionLabel(), "Restore Defaults");

  // The switch had no stored value and showed its default. Setting it adds the one key.
  editor.setBool("b", false);
  ASSERT_TRUE(waitFor([&] { return rig.service->configUpdates.size() == 1; }));
  // The stored map is kept as it was, with the unknown key and even the 5 that the editor shows as
  // the first option. Shown fallbacks are not written into the user's settings.
  EXPECT_EQ(saved(rig.service->configUpdates, 0), (Json{{"a", 1}, {"extra", "kept"}, {"s", 5}, {"b", false}}));
  ASSERT_TRUE(waitFor([&] { return rig.apply->applyCalls.size() == 1; }));

  // Keeps the reset unfinished, so that its busy state can be seen before and after the release.
  rig.service->holdConfig = true;
  auto reset = qirvo::test::startProbe(editor.restoreDefaultsNow());
  EXPECT_TRUE(editor.resetting());
  ASSERT_TRUE(waitFor([&] { return rig.service->held.size() == 1; }));
  rig.service->release(0);
  ASSERT_TRUE(waitFor([&] { return reset.done(); }));
  EXPECT_FALSE(editor.resetting());
  // The result holds just the fields that have a default. The unknown key and the stored value of
  // s are gone, so a reset replaces the map where an edit adds to it.
  EXPECT_EQ(saved(rig.service->configUpdates, 1), (Json{{"a", 2}, {"b", true}}));
}

TEST_F(PluginViewModelsTest, NumberInput) {
  struct Row {
    QString text;
    Json stored;
  };
  // Text that is no number yet, such as a lone minus or nothing, is kept as text, so typing is not
  // disturbed. Blanks around a number are dropped.
  for (const Row& row : std::vector<Row>{{"12", Json(12)}, {"1.5", Json(1.5)}, {"-", Json("-")}, {"", Json("")},
                                         {" 7 ", Json(7)}}) {
    SCOPED_TRACE(row.text.toStdString());
    EXPECT_EQ(parseNumberInput(row.text), row.stored);
  }
  PluginConfigField port = field("port", PluginConfigFieldType::number);
  port.min = state::Number(1);
  port.max = state::Number(65535);
  // Both bounds are allowed values: 1 and 65535 pass, 0 and 65536 do not. An empty text is no
  // error, while a lone minus is.
  EXPECT_EQ(numberInputError("-", port), QString("Please enter a valid number"));
  EXPECT_EQ(numberInputError("0", port), QString("Minimum value is 1"));
  EXPECT_EQ(numberInputError("1", port), std::nullopt);
  EXPECT_EQ(numberInputError("65535", port), std::nullopt);
  EXPECT_EQ(numberInputError("65536", port), QString("Maximum value is 65535"));
  EXPECT_EQ(numberInputError("", port), std::nullopt);
  // The text form of what is stored: a real stays a real.
  EXPECT_EQ(currentNumberText({{"port", OpenJson(5.0)}}, port), "5.0");
}

TEST_F(PluginViewModelsTest, QuickSavesRunInOrderAndOnlyTheLastReloads) {
  ViewsRig rig;
  rig.service->installed = {configurable({})};
  rig.service->holdConfig = true;
  // Held by pointer so the test can destroy the editor while saves are still waiting.
  auto editor = std::make_unique<PluginConfigEditorModel>(rig.service->installed[0],
                                                          installedViewSave(*rig.container, "cfg"));
  editor->attach(*rig.container);
  // Each toggle queues a save with the options chosen up to then.
  for (const char* v : {"x", "y", "z"}) editor->toggleOption("m", v);
  // Shown at once, before anything is stored.
  EXPECT_EQ(editor->rowList()[3].valueText, QString("Lx、Ly、Lz"));
  // One save waits although three were asked for: the next starts when the one before it is done.
  // The held list keeps released calls, so its size grows from 1 to 3.
  ASSERT_TRUE(waitFor([&] { return rig.service->held.size() == 1; }));
  rig.service->release(0);
  ASSERT_TRUE(waitFor([&] { return rig.service->held.size() == 2; }));
  rig.service->release(1);
  ASSERT_TRUE(waitFor([&] { return rig.service->held.size() == 3; }));
  // An update is recorded when its call is released, so the third, still held, is missing here.
  EXPECT_EQ(rig.service->configUpdates.size(), 2u);
  rig.service->release(2);
  ASSERT_TRUE(waitFor([&] { return rig.service->configUpdates.size() == 3; }));
  // The first save carries x alone, which shows that it kept the state of its own moment and not
  // the latest one.
  EXPECT_EQ(saved(rig.service->configUpdates, 0)["m"], Json::array({"x"}));
  EXPECT_EQ(saved(rig.service->configUpdates, 2)["m"], Json::array({"x", "y", "z"}));
  ASSERT_TRUE(waitFor([&] { return rig.apply->applyCalls.size() == 3; }));
  // Lets the reload after the saves finish; the value read back must not disturb what the editor
  // shows.
  rig.settle();
  EXPECT_EQ(editor->rowList()[3].valueText, QString("Lx、Ly、Lz"));

  // Closed mid-chain: the queued saves still land, with their apply.
  rig.service->held.clear();
  // Switches off two of the three chosen options, which leaves z.
  editor->toggleOption("m", "x");
  editor->toggleOption("m", "y");
  // The editor goes while its first save is on its way and the second has not begun, so the queue
  // must not depend on the editor living on.
  editor.reset();
  ASSERT_TRUE(waitFor([&] { return rig.service->held.size() == 1; }));
  rig.service->release(0);
  ASSERT_TRUE(waitFor([&] { return rig.service->held.size() == 2; }));
  rig.service->release(1);
  // Three saves from before and these two make five.
  ASSERT_TRUE(waitFor([&] { return rig.service->configUpdates.size() == 5; }));
  EXPECT_EQ(saved(rig.service->configUpdates, 4)["m"], Json::array({"z"}));
  ASSERT_TRUE(waitFor([&] { return rig.apply->applyCalls.size() == 5; }));
}

TEST_F(PluginViewModelsTest, AFailingSaveIsLoggedAndTheNextRuns) {
  ViewsRig rig;
  rig.service->installed = {configurable({})};
  int calls = 0;
  // Fails on its first call and succeeds after that, standing in for a store that recovers.
  PluginConfigSave save = [&](ConfigMap) -> QCoro::Task<void> {
    if (++calls == 1) throw std::runtime_error("disk full");
    co_return;
  };
  PluginConfigEditorModel editor(rig.service->installed[0], save);
  editor.attach(*rig.container);
  // Emptied just before the saves, so the message found below must come from them.
  shell::viewerLogBuffer().clear();
  editor.setBool("b", false);
  editor.setBool("b", true);
  // The second call proves that the queue went on after the exception.
  ASSERT_TRUE(waitFor([&] { return calls == 2; }));
  EXPECT_TRUE(shell::viewerLogBuffer().lines().join("\n").contains("Failed to save plugin config: disk full"));
}

TEST_F(PluginViewModelsTest, EditorOfAnIncompatiblePluginShowsOnlyTheNotice) {
  ViewsRig rig;
  PluginDetail detail = configurable({});
  // The rig's application is older than 9.0, so the editor refuses although the plugin has a
  // schema with fields.
  detail.plugin.minAppVersion = "9.0";
  PluginConfigEditorModel editor(detail, [](ConfigMap) -> QCoro::Task<void> { co_return; });
  editor.attach(*rig.container);
  EXPECT_FALSE(editor.compatible());
  EXPECT_EQ(editor.incompatibleMessage(), "Requires app version 9.0 or later");
}

// --- the DNS entry ------------------------------------------------------------

PluginDetail dnsPlugin(bool withSchema) {
  // The schema is optional because a plugin without one takes its own path: a message instead of
  // an editor.
  Plugin p = plugin(kDnsPluginId);
  if (withSchema)
    p.configSchema = PluginConfigSchema{
        List<PluginConfigField>({field("listen", PluginConfigFieldType::text, Json("127.0.0.1:1053"))})};
  return installedEntry(p);
}

TEST_F(PluginViewModelsTest, DnsEntry) {
  {
    SCOPED_TRACE("not installed: the plugins page");
    ViewsRig rig;
    ui::Navigator navigator;
    navigator.pushPage(QUrl(QStringLiteral("qrc:/home.qml")));
    auto done = qirvo::test::startProbe(openDnsPluginSettings(&navigator, nullptr, *rig.container));
    ASSERT_TRUE(waitFor([&] { return done.done(); }));
    ASSERT_TRUE(done.succeeded()) << async::describeException(done.error());
    // The home page and the plugins page on top of it make a depth of 2.
    ASSERT_EQ(navigator.depth(), 2);
    EXPECT_EQ(navigator.top()->component(), QUrl(QString::fromLatin1(kPluginsPageUrl)));
  }
  for (const bool schema : {false}) {
    SCOPED_TRACE("nothing to configure");
    ViewsRig rig;
    rig.service->installed = {dnsPlugin(schema)};
    // No navigator is given, since this path shows a dialog and opens no page.
    auto done = qirvo::test::startProbe(openDnsPluginSettings(nullptr, nullptr, *rig.container));
    ASSERT_TRUE(waitFor([&] { return rig.presenter->confirms.size() == 1; }));
    EXPECT_EQ(rig.presenter->confirms[0].title, QString("DNS Plugin"));
    EXPECT_EQ(rig.presenter->confirms[0].message, "No configurable options for this plugin");
    // The task waits for the dialog, so it must be answered before the task can end.
    rig.presenter->answerConfirm(true);
    ASSERT_TRUE(waitFor([&] { return done.done(); }));
    EXPECT_TRUE(rig.service->configUpdates.empty());
  }
  {
    SCOPED_TRACE("two entries of the id: the first");
    PluginDetail second = dnsPlugin(true);
    second.plugin.name = "second";
    // The second entry was renamed, so the name tells which of the two was returned.
    EXPECT_EQ(findDnsPlugin({dnsPlugin(true), second})->plugin.name, kDnsPluginId);
    EXPECT_FALSE(findDnsPlugin({installedEntry(plugin("other"))}));
  }
}

TEST_F(PluginViewModelsTest, DnsSaveAppliesWithNoOtherWatcher) {
  ViewsRig rig;
  rig.service->installed = {dnsPlugin(true)};
  // Nothing else watches the actions' state: the save keeps it alive itself.
  const PluginConfigSave save = installedViewSave(*rig.container, kDnsPluginId);
  auto done = qirvo::test::startProbe(save(ConfigMap{{"listen", OpenJson("127.0.0.1:5353")}}));
  ASSERT_TRUE(waitFor([&] { return done.done(); }));
  ASSERT_EQ(rig.service->configUpdates.size(), 1u);
  EXPECT_EQ(saved(rig.service->configUpdates, 0), (Json{{"listen", "127.0.0.1:5353"}}));
  // Checked without a wait, so the save's task must not end before the apply has been asked for.
  ASSERT_EQ(rig.apply->applyCalls.size(), 1u);
  EXPECT_TRUE(rig.apply->applyCalls[0].silence);
}

}  // namespace
}  // namespace qirvo::plugins
