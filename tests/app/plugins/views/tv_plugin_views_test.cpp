// The TV forms of the plugin pages without a window: the side panel's tags and
// count, the keys between its two scopes, the two grids with their dialogs,
// and the TV configuration page with its field dialogs.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/l10n/l10n_locale.h"
#include "app/l10n/messages.h"
#include "app/plugins/view/dns_plugin_settings.h"
#include "app/plugins/view/installed_plugins_list_model.h"
#include "app/plugins/view/tv_plugin_config_page_model.h"
#include "app/plugins/view/tv_plugin_grids.h"
#include "app/plugins/view/tv_plugins_page_model.h"
#include "app/state/async/completer.h"
#include "app/ui/navigation/navigator.h"
#include "tests/app/plugins/views/views_rig.h"
#include "tests/support/fake_focus_tree.h"

namespace qirvo::plugins {
namespace {

using qirvo::test::spinUntil;
using records::Json;
using test::installedEntry;
using test::plugin;
using test::ViewsRig;

// Takes the plugin by value and returns the changed copy, so the builders here can be nested, as
// in tagged(withRules(plugin("g")), {"games"}).
Plugin tagged(Plugin p, std::vector<std::string> tags) {
  p.tags = List<std::string>(std::move(tags));
  return p;
}

// The label repeats the key, and a default is set only when one is passed. That difference matters
// to the restore-defaults test, where a field without a default must be absent from the saved map.
PluginConfigField configField(const std::string& key, PluginConfigFieldType type, std::optional<Json> def = {}) {
  PluginConfigField f;
  f.key = key;
  f.type = type;
  f.label = key;
  if (def) f.defaultValue = OpenJson(*def);
  return f;
}

// Replaces the whole schema rather than adding to it, so a plugin that needs several fields must
// get them in one call.
Plugin withFields(Plugin p, std::vector<PluginConfigField> fields) {
  p.configSchema = PluginConfigSchema{List<PluginConfigField>(std::move(fields))};
  return p;
}

// A plugin whose settings include rule groups: the TV forms leave it out.
Plugin withRules(Plugin p) {
  // One field of the rule-groups type is enough to mark the plugin; the key and the rest of the
  // field play no part in these tests.
  return withFields(std::move(p), {configField("groups", PluginConfigFieldType::userExtraRulesPluginInput)});
}

// 9.0 is above the 0.17.5 that the count test passes as the app version, so a plugin built this
// way is incompatible there.
Plugin newer(Plugin p) {
  p.minAppVersion = "9.0";
  return p;
}

// The dialog's own model, from what the fake context was handed.
template <class M>
M* dialogModel(qirvo::test::FakeViewContext& context) {
  // Gives null both when no dialog is pending and when the front dialog's model is not an M, so
  // callers assert on the result before they use it.
  if (context.dialogs.empty()) return nullptr;
  return qobject_cast<M*>(context.dialogs.front().content.properties.value(ui::kDialogModelProperty).value<QObject*>());
}

// Presses the dialog's button; a button that closes hands its value on.
void press(qirvo::test::FakeViewContext& context, ui::AppDialogModel& model, int index) {
  // Stays empty unless the model asks to close, which keeps "did not close" apart from "closed
  // without a value". In the first case the context is not answered and the dialog stays pending;
  // in the second an invalid QVariant is handed on as nullopt, the same as a dismissal.
  std::optional<QVariant> closedWith;
  QObject::connect(&model, &ui::AppDialogModel::closeRequested, [&](const QVariant& v) { closedWith = v; });
  model.press(index);
  if (closedWith) context.answer(closedWith->isValid() ? std::optional<QVariant>(*closedWith) : std::nullopt);
}

// Packs each button's state into its text so that one comparison checks label, order, enabled
// state and focus: "-" marks a disabled button and "*" the one with autofocus. "Install-*" is
// therefore a disabled Install button that still has the autofocus.
std::vector<QString> labels(const ui::AppDialogModel& model) {
  std::vector<QString> out;
  for (const QVariant& b : model.buttons()) {
    const QVariantMap m = b.toMap();
    out.push_back(m.value("label").toString() + (m.value("enabled").toBool() ? "" : "-") +
                  (m.value("autofocus").toBool() ? "*" : ""));
  }
  return out;
}

// Runs what is queued now, without waiting on the clock.
void settleEvents() {
  // Several passes are made because handling one event may queue another. Tests use this before
  // checking that something did not happen, where there is no condition for spinUntil to wait on.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

class TvPluginViewsTest : public ::testing::Test {
 protected:
  // The tests compare visible text such as "Cancel" and "Minimum value is 1", so the English
  // messages have to be loaded before each one.
  void SetUp() override { l10n::Messages::load(l10n::Locale(QStringLiteral("en"))); }
};

// --- the side panel --------------------------------------------------------

TEST_F(TvPluginViewsTest, TagsAndInstalledCountLeaveOutRuleGroupPlugins) {
  const std::vector<PluginMarketplaceItem> market = {{tagged(withRules(plugin("g")), {"games"}), false},
                                                     {tagged(plugin("d"), {"dns", "x"}), false}};
  EXPECT_EQ(tvPluginTags({"games", "dns", "x"}, market), (std::vector<std::string>{"dns", "x"}))
      << "\"games\" is carried only by a plugin with rule groups";
  // With no marketplace items no plugin carries the tag, so even a known tag is left out.
  EXPECT_TRUE(tvPluginTags({"dns"}, {}).empty());

  // Every row after the first differs from the counted one in a single respect, so a wrong count
  // points at the condition that failed.
  struct Row {
    const char* name;
    PluginDetail entry;
    int count;
  };
  const Row rows[] = {
      {"enabled, compatible", installedEntry(plugin("a")), 1},
      {"disabled", installedEntry(plugin("b"), false), 0},
      {"needs a newer app", installedEntry(newer(plugin("c"))), 0},
      {"has rule groups", installedEntry(withRules(plugin("r"))), 0},
  };
  for (const Row& r : rows) EXPECT_EQ(tvInstalledCount({r.entry}, "0.17.5"), r.count) << r.name;
  // Twelve plain entries show that the count is the real number and is not cut off at one digit.
  std::vector<PluginDetail> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(installedEntry(plugin("p" + std::to_string(i))));
  EXPECT_EQ(tvInstalledCount(twelve, "0.17.5"), 12);
}

TEST_F(TvPluginViewsTest, PagePanelFollowsTabTagAndCount) {
  ViewsRig rig;
  // The flag beside each marketplace plugin says whether it is installed. Both plugins are also in
  // the installed list, so the rule-groups one has the chance to turn up wrongly in the tags as
  // well as in the count.
  rig.service->market = {{tagged(withRules(plugin("g")), {"games"}), false}, {tagged(plugin("d"), {"dns"}), true}};
  rig.service->installed = {installedEntry(plugin("d")), installedEntry(withRules(plugin("g")))};
  TvPluginsPageModel page;
  page.attach(*rig.container);
  // The tags depend on the marketplace list and the badge on the installed list, so the test waits
  // for both before it reads either.
  ASSERT_TRUE(spinUntil([&] { return page.showTags() && page.showBadge(); }));
  EXPECT_EQ(page.currentTab(), 0);
  ASSERT_EQ(page.tagRows().size(), 1u);
  EXPECT_EQ(page.tagRows()[0].label, "DNS");
  EXPECT_EQ(page.badgeText(), "1") << "the rule-groups plugin counts on the tabbed page only";
  // The provider counts both enabled plugins, d and g, while the TV badge above shows 1, so the
  // panel cannot simply display this provider's value.
  EXPECT_EQ(rig.container->read(enabledPluginCountProvider), 2);

  page.selectTag("dns");
  ASSERT_TRUE(spinUntil([&] { return !page.allSelected(); }));
  EXPECT_TRUE(page.tagRows()[0].selected);
  page.selectTab(1);
  EXPECT_FALSE(page.showTags()) << "the installed tab shows no tags";
  page.selectTab(0);
  page.selectTag("dns");  // the chosen tag again keeps it
  // The expected result is that nothing changes, so there is nothing to spin for. Letting queued
  // work run first gives a selection that was toggled off the chance to show before the check.
  settleEvents();
  EXPECT_TRUE(page.tagRows()[0].selected) << "kept across the visit to the installed tab";
  // The empty tag stands for "all": it clears the chosen tag.
  page.selectTag("");
  ASSERT_TRUE(spinUntil([&] { return page.allSelected(); }));
}

// --- the keys between the two scopes ----------------------------------------

struct PaneTree {
  // The fake tree holds the focus state, and the node pointers are handles into it. The above
  // pointer stays null unless the constructor is asked for that node; the others are set in the
  // constructor body.
  qirvo::test::FakeFocusTree tree;
  qirvo::test::FakeFocusTree::Node* above = nullptr;
  qirvo::test::FakeFocusTree::Node* left = nullptr;
  qirvo::test::FakeFocusTree::Node* right = nullptr;
  qirvo::test::FakeFocusTree::Node *tabMarket, *tabInstalled, *tagAll, *card0, *card1, *card2;

  // Rectangles are x, y, width and height, and the key rules depend on this layout. card0 and
  // card2 share the left column at x 230, and card1 stands beside card0 at x 620, so Left from
  // card1 has a card to reach while Left from card2 has none. The node above hangs from the root
  // at a negative y, so it is outside the page and both scopes.
  explicit PaneTree(bool somethingAbove) {
    auto* page = tree.add(tree.root(), "page", {0, 0, 1000, 600}, false);
    if (somethingAbove) above = tree.leaf(tree.root(), "above", {0, -60, 200, 40});
    left = tree.scope(page, QString::fromLatin1(kTvPluginLeftScope), {0, 0, 220, 600});
    right = tree.scope(page, QString::fromLatin1(kTvPluginRightScope), {221, 0, 779, 600});
    tabMarket = tree.leaf(left, "tabMarket", {12, 16, 196, 48});
    tabInstalled = tree.leaf(left, "tabInstalled", {12, 72, 196, 48});
    tagAll = tree.leaf(left, "tagAll", {12, 160, 196, 40});
    card0 = tree.leaf(right, "card0", {230, 16, 380, 170});
    card1 = tree.leaf(right, "card1", {620, 16, 380, 170});
    card2 = tree.leaf(right, "card2", {230, 196, 380, 170});
  }
  // The result says whether the key was consumed. False leaves the key to the default traversal,
  // which this tree does not run, so focus must then be where it was.
  bool key(int k, bool repeat = false) { return tvPluginsPaneKey(tree, left, right, k, repeat); }
  std::string focused() const { return qirvo::test::FakeFocusTree::nameOf(tree.focused()); }
};

TEST_F(TvPluginViewsTest, PaneKeys) {
  struct Row {
    const char* name;
    bool above;
    std::vector<std::string> history;  // focused in turn; the last holds focus
    int key;
    bool repeat;
    bool consumed;
    std::string focusAfter;
  };
  // In the first row tabInstalled is focused and then card2. Left finds no card further left, so
  // focus crosses to the panel and lands on tabInstalled, the button last used there, rather than
  // on the first one, tabMarket.
  const Row rows[] = {
      {"left in the leftmost column: the panel button that had focus", false, {"tabInstalled", "card2"},
       Qt::Key_Left, false, true, "tabInstalled"},
      {"left with a card on the left: within the grid", false, {"tabMarket", "card1"}, Qt::Key_Left, false, true,
       "card0"},
      {"left, panel never focused: its first button", false, {"card0"}, Qt::Key_Left, false, true, "tabMarket"},
      {"a held left goes to the default traversal", false, {"tabMarket", "card0"}, Qt::Key_Left, true, false,
       "card0"},
      {"right from the tag list: the card that had focus", false, {"card2", "tagAll"}, Qt::Key_Right, false, true,
       "card2"},
      {"right, content never focused: its first card", false, {"tabMarket"}, Qt::Key_Right, false, true, "card0"},
      {"up on the first button with something above: out of the page", true, {"tabMarket"}, Qt::Key_Up, false, true,
       "above"},
      {"up on the first button with nothing above: default traversal", false, {"tabMarket"}, Qt::Key_Up, false,
       false, "tabMarket"},
      {"up on another button: default traversal", true, {"tabInstalled"}, Qt::Key_Up, false, false, "tabInstalled"},
      {"down in the panel: default traversal", false, {"tabMarket"}, Qt::Key_Down, false, false, "tabMarket"},
      {"right in the content: default traversal", false, {"card0"}, Qt::Key_Right, false, false, "card0"},
  };
  for (const Row& r : rows) {
    // A new tree for each row, because the focus remembered by a scope would otherwise carry over
    // and spoil the rows about a scope that was never focused.
    PaneTree t(r.above);
    std::map<std::string, qirvo::test::FakeFocusTree::Node*> byName = {
        {"tabMarket", t.tabMarket}, {"tabInstalled", t.tabInstalled}, {"tagAll", t.tagAll},
        {"card0", t.card0},         {"card1", t.card1},               {"card2", t.card2}};
    // Focusing the nodes in turn gives each scope its remembered child, and the last one keeps the
    // focus. The at() call throws on a misspelt name, where operator[] would quietly insert a null
    // node.
    for (const std::string& n : r.history) t.tree.focus(byName.at(n));
    EXPECT_EQ(t.key(r.key, r.repeat), r.consumed) << r.name;
    EXPECT_EQ(t.focused(), r.focusAfter) << r.name;
  }
}

// --- the marketplace grid ----------------------------------------------------

TEST_F(TvPluginViewsTest, MarketplaceGridLeavesOutRuleGroupPluginsAndBadges) {
  ViewsRig rig;
  // r must drop out because of its rule groups, while n stays although it needs a newer app:
  // incompatibility changes the badge and the action but does not hide the card.
  rig.service->market = {{plugin("a"), true}, {withRules(plugin("r")), false}, {newer(plugin("n")), false}};
  TvMarketplaceGridModel grid;
  grid.attach(*rig.container);
  ASSERT_TRUE(spinUntil([&] { return grid.status() == MarketplaceModel::Ready && !grid.empty(); }));
  ASSERT_EQ(grid.rows().size(), 2u);
  EXPECT_EQ(grid.rows()[0].pluginId, "a");
  EXPECT_EQ(grid.rows()[1].pluginId, "n");
  // The first argument is whether the plugin is installed and the second whether it is compatible.
  // An incompatible plugin gets "!" either way; only a compatible one shows its installed state.
  EXPECT_EQ(grid.badgeText(false, false), "!");
  EXPECT_EQ(grid.badgeText(true, false), "!") << "incompatible first";
  EXPECT_EQ(grid.badgeText(true, true), "Installed");
  EXPECT_EQ(grid.badgeText(false, true), "Install");

  // Only rule-group plugins left: the empty view.
  rig.service->market = {{withRules(plugin("r")), false}};
  // The list was replaced directly in the fake service, so the provider has to be invalidated to
  // read it again.
  rig.container->invalidate(marketplaceItemsProvider);
  ASSERT_TRUE(spinUntil([&] { return grid.empty(); }));
}

TEST_F(TvPluginViewsTest, MarketplaceDialogRunsItsActionAtOnceAfterClosing) {
  ViewsRig rig;
  rig.service->market = {{tagged(plugin("a"), {"dns", "games", "study", "rules", "other"}), true},
                         {newer(plugin("n")), false}};
  TvMarketplaceGridModel grid;
  auto context = std::make_shared<qirvo::test::FakeViewContext>();
  grid.setViewContext(context);
  grid.attach(*rig.container);
  ASSERT_TRUE(spinUntil([&] { return grid.rows().size() == 2; }));

  // showDialog finishes only after the dialog is answered, so it is started as a probe and left
  // pending while the test finds the dialog and presses its buttons.
  auto shown = qirvo::test::startProbe(grid.showDialog("a"));
  ASSERT_TRUE(spinUntil([&] { return !context->dialogs.empty(); }));
  EXPECT_EQ(context->dialogs.front().content.key, ui::DialogKey::tvPlugin);
  auto* dialog = dialogModel<TvPluginDialogModel>(*context);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->title(), "a");
  EXPECT_EQ(dialog->versionLine(), "v1.0.0 · qirvo");
  EXPECT_EQ(dialog->tags().size(), 5) << "all five tags";
  // The marketplace flag for a is true, so the action offered is Uninstall, and it takes the
  // autofocus from Cancel.
  EXPECT_EQ(labels(*dialog), (std::vector<QString>{"Cancel", "Uninstall*"}));
  press(*context, *dialog, 1);
  ASSERT_TRUE(spinUntil([&] { return shown.done(); }));
  EXPECT_EQ(rig.service->calls, std::vector<std::string>{"uninstall:a"}) << "no further question";
  // The plugin dialog went to the view context, while a confirmation would come through the
  // presenter; its empty list shows that the uninstall was not confirmed a second time.
  EXPECT_TRUE(rig.presenter->dialogs.empty());
  ASSERT_EQ(rig.apply->applyCalls.size(), 1u);
  EXPECT_TRUE(rig.apply->applyCalls[0].silence);

  // A plugin that needs a newer app: Install is off; Cancel does nothing.
  auto again = qirvo::test::startProbe(grid.showDialog("n"));
  ASSERT_TRUE(spinUntil([&] { return !context->dialogs.empty(); }));
  // The earlier model belonged to the dialog that has been answered, so the pointer is fetched
  // again for the new one.
  dialog = dialogModel<TvPluginDialogModel>(*context);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(labels(*dialog), (std::vector<QString>{"Cancel", "Install-*"}));
  EXPECT_EQ(dialog->compatibilityMessage(), "Requires app version 9.0 or later");
  // The disabled Install raises no close request, so press() leaves the context unanswered and the
  // dialog pending. Cancel is then pressed on the same dialog.
  press(*context, *dialog, 1);
  EXPECT_EQ(context->dialogs.size(), 1u) << "a disabled action does not close";
  press(*context, *dialog, 0);
  ASSERT_TRUE(spinUntil([&] { return again.done(); }));
  // Still the single uninstall from the first dialog: neither the disabled button nor Cancel
  // reached the service.
  EXPECT_EQ(rig.service->calls.size(), 1u);
}

// --- the installed grid ------------------------------------------------------

TEST_F(TvPluginViewsTest, InstalledGridAndItsDialog) {
  ViewsRig rig;
  // The second argument of plugin() sets the place in the list. The entries are given as 20, 5,
  // 30, 10, 15, so the expected p10, tuned, p20, locked can come only from sorting and from
  // dropping the one with 5.
  Plugin tuned = withFields(plugin("tuned", 15), {configField("listen", PluginConfigFieldType::text)});
  Plugin locked = plugin("locked", 30);
  locked.isRequired = true;
  rig.service->installed = {installedEntry(plugin("p20", 20)), installedEntry(withRules(plugin("rules", 5))),
                            installedEntry(locked), installedEntry(plugin("p10", 10)), installedEntry(tuned)};
  // Declared before the grid, which keeps a pointer to it, so it is destroyed after the grid. The
  // home page makes the starting depth 1, and a depth of 2 later means exactly one page was
  // pushed.
  ui::Navigator navigator;
  navigator.pushPage(QUrl(QStringLiteral("qrc:/home.qml")));
  TvInstalledPluginsModel grid;
  auto context = std::make_shared<qirvo::test::FakeViewContext>();
  grid.setViewContext(context);
  grid.setNavigator(&navigator);
  grid.attach(*rig.container);
  ASSERT_TRUE(spinUntil([&] { return grid.status() == TvInstalledPluginsModel::Ready && !grid.empty(); }));
  std::vector<QString> ids;
  for (const auto& r : grid.rows()) ids.push_back(r.pluginId);
  EXPECT_EQ(ids, (std::vector<QString>{"p10", "tuned", "p20", "locked"})) << "installed order, no rule groups";
  EXPECT_TRUE(grid.rows()[1].hasSettings);

  struct Row {
    const char* id;
    std::vector<QString> buttons;
    int press;
    std::string call;
  };
  // p10 has no settings, so Disable is its main action and has the autofocus. The required plugin
  // cannot be switched off, which leaves Cancel alone. An empty call means that the service must
  // not be called at all.
  const Row rows[] = {
      {"p10", {"Cancel", "Disable*"}, 1, "enable:p10=off"},
      {"locked", {"Cancel*"}, 0, ""},
  };
  for (const Row& r : rows) {
    // The service's call list grows across the rows, so a row that expects no call is compared
    // with the length before it and not with zero.
    const std::size_t callsBefore = rig.service->calls.size();
    auto shown = qirvo::test::startProbe(grid.showDialog(r.id));
    ASSERT_TRUE(spinUntil([&] { return !context->dialogs.empty(); })) << r.id;
    auto* dialog = dialogModel<TvPluginDialogModel>(*context);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->showStatus());
    EXPECT_EQ(labels(*dialog), r.buttons) << r.id;
    press(*context, *dialog, r.press);
    ASSERT_TRUE(spinUntil([&] { return shown.done(); })) << r.id;
    if (r.call.empty())
      EXPECT_EQ(rig.service->calls.size(), callsBefore) << r.id;
    else
      EXPECT_EQ(rig.service->calls.back(), r.call) << r.id;
  }
  ASSERT_EQ(rig.apply->applyCalls.size(), 1u) << "the switch's silent apply";

  auto shown = qirvo::test::startProbe(grid.showDialog("tuned"));
  ASSERT_TRUE(spinUntil([&] { return !context->dialogs.empty(); }));
  auto* dialog = dialogModel<TvPluginDialogModel>(*context);
  ASSERT_TRUE(dialog);
  // A plugin with settings gets a third button, and the autofocus moves from Disable to Configure.
  EXPECT_EQ(labels(*dialog), (std::vector<QString>{"Cancel", "Disable", "Configure*"}));
  press(*context, *dialog, 2);
  ASSERT_TRUE(spinUntil([&] { return shown.done(); }));
  ASSERT_EQ(navigator.depth(), 2);
  EXPECT_EQ(navigator.top()->component(), QUrl(QString::fromLatin1(kTvPluginConfigPageUrl)));
}

// --- the TV configuration page ---------------------------------------------------

PluginDetail tvConfigurable() {
  // One field of each kind. Only mode and groups have a default, and the stored config holds just
  // "extra", a key the schema does not know. Ordinary saves must keep that key and restoring the
  // defaults must drop it.
  PluginConfigField port = configField("port", PluginConfigFieldType::number);
  port.min = state::Number(1);
  port.max = state::Number(65535);
  PluginConfigField mode = configField("mode", PluginConfigFieldType::select, Json("b"));
  mode.options = List<PluginConfigOption>({{"a", "La", std::nullopt}, {"b", "Lb", std::nullopt}});
  PluginConfigField tags = configField("tags", PluginConfigFieldType::multiselect);
  tags.options = List<PluginConfigOption>({{"x", "Lx", std::nullopt}, {"y", "Ly", std::nullopt}, {"z", "Lz", std::nullopt}});
  Plugin p = withFields(plugin("tv"), {port, mode, tags, configField("on", PluginConfigFieldType::boolean),
                                       configField("groups", PluginConfigFieldType::userExtraRulesPluginInput,
                                                   Json{{"groups", Json::array()}}),
                                       configField("name", PluginConfigFieldType::text)});
  return installedEntry(p, true, 0, {{"extra", OpenJson("kept")}});
}

// A save callback that records each map and holds it until released.
struct HeldSaves {
  // Each map is recorded before the wait, so maps.size() counts the saves started, not those
  // finished. When hold is on from the beginning, held[i] releases the save recorded in maps[i].
  std::vector<Json> maps;
  std::vector<async::Completer<void>> held;
  bool hold = false;
  int running = 0;
  int overlapped = 0;
  PluginConfigSave save() {
    // The callback captures this, so the tests declare the HeldSaves before the page that uses it.
    // The map is a by-value parameter and so lives in the coroutine's frame across the wait.
    return [this](ConfigMap map) -> QCoro::Task<void> {
      Json j = Json::object();
      for (const auto& [k, v] : map) j[k] = v.json();
      maps.push_back(j);
      // A save that starts while another is still waiting raises running to 2 and is counted as an
      // overlap. A page that queues its saves properly leaves the count at 0.
      if (++running > 1) ++overlapped;
      if (hold) {
        held.emplace_back();
        // The future is copied into the coroutine's frame before the wait, so the wait does not
        // depend on the vector's element, which may move when a later save adds another.
        auto wait = held.back().future();
        co_await wait;
      }
      --running;
    };
  }
};

TEST_F(TvPluginViewsTest, ConfigPageRowsAndTheirActions) {
  ViewsRig rig;
  rig.service->installed = {tvConfigurable()};
  // The store's own save, so each reload brings back what was saved.
  TvPluginConfigPageModel page(rig.service->installed[0], installedViewSave(*rig.container, "tv"));
  // Turns the i-th stored config into JSON so that single keys can be compared. The at() call
  // throws if that save has not happened, so each test step waits for the update count first.
  const auto stored = [&](std::size_t i) {
    Json j = Json::object();
    for (const auto& [k, v] : rig.service->configUpdates.at(i).second) j[k] = v.json();
    return j;
  };
  auto context = std::make_shared<qirvo::test::FakeViewContext>();
  page.setViewContext(context);
  page.attach(*rig.container);
  std::vector<QString> keys;
  for (const auto& r : page.rowList()) keys.push_back(r.key);
  EXPECT_EQ(keys, (std::vector<QString>{"port", "mode", "tags", "on", "name"})) << "no rule groups on TV";
  EXPECT_FALSE(page.saving());

  // A switch row flips on activation.
  page.activate("on");
  ASSERT_TRUE(spinUntil([&] { return !page.saving() && rig.service->configUpdates.size() == 1; }));
  EXPECT_EQ(stored(0)["on"], true);
  EXPECT_EQ(stored(0)["extra"], "kept");
  // Row 3 is "on", as the order of keys above shows; the hidden groups field takes up no index.
  EXPECT_TRUE(page.rowList()[3].boolValue) << "the reload shows what was stored";

  // A choice: the chosen option focused; activating another stores it.
  auto chose = qirvo::test::startProbe(page.showFieldDialog("mode"));
  ASSERT_TRUE(spinUntil([&] { return !context->dialogs.empty(); }));
  EXPECT_EQ(context->dialogs.front().content.key, ui::DialogKey::configField);
  auto* choice = dialogModel<ConfigFieldDialogModel>(*context);
  ASSERT_TRUE(choice);
  // Nothing is stored for mode, so its default "b" counts as the chosen option, and that is index
  // 1.
  EXPECT_EQ(choice->focusedOption(), 1);
  EXPECT_EQ(labels(*choice), (std::vector<QString>{"Cancel"}));
  // A choice closes when an option is activated and not through a button, so press() does not fit
  // here. The test listens for the close request itself and passes the value on.
  std::optional<QVariant> closedWith;
  QObject::connect(choice, &ui::AppDialogModel::closeRequested, [&](const QVariant& v) { closedWith = v; });
  choice->activateOption(0);
  ASSERT_TRUE(closedWith);
  context->answer(*closedWith);
  ASSERT_TRUE(spinUntil([&] { return chose.done() && rig.service->configUpdates.size() == 2 && !page.saving(); }));
  EXPECT_EQ(stored(1)["mode"], "a");

  // A checklist stores each toggle at once, in order, and stays open.
  auto checked = qirvo::test::startProbe(page.showFieldDialog("tags"));
  ASSERT_TRUE(spinUntil([&] { return !context->dialogs.empty(); }));
  auto* list = dialogModel<ConfigFieldDialogModel>(*context);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->focusedOption(), 0);
  // Starting from nothing, the three toggles give x, then x and z, then z alone. No events are
  // processed between them, so each must build on the dialog's current list even if the previous
  // save is still queued. With the two saves before, they are updates 2, 3 and 4.
  list->activateOption(0);
  list->activateOption(2);
  list->activateOption(0);
  EXPECT_FALSE(list->options()[0].toMap().value("selected").toBool()) << "the dialog redraws from its list";
  EXPECT_TRUE(list->options()[2].toMap().value("selected").toBool());
  press(*context, *list, 0);  // Confirm only closes
  ASSERT_TRUE(spinUntil([&] { return checked.done() && rig.service->configUpdates.size() == 5 && !page.saving(); }));
  EXPECT_EQ(stored(2)["tags"], Json::array({"x"}));
  EXPECT_EQ(stored(3)["tags"], Json::array({"x", "z"}));
  EXPECT_EQ(stored(4)["tags"], Json::array({"z"}));
  ASSERT_EQ(rig.apply->applyCalls.size(), 5u) << "one silent apply per save";

  // A text dialog closed without Confirm stores nothing.
  auto typed = qirvo::test::startProbe(page.showFieldDialog("name"));
  ASSERT_TRUE(spinUntil([&] { return !context->dialogs.empty(); }));
  // An answer of nullopt is what a dismissed dialog gives, so the update count has to stay at 5.
  context->answer(std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return typed.done(); }));
  EXPECT_EQ(rig.service->configUpdates.size(), 5u);
}

TEST_F(TvPluginViewsTest, ConfigPageNumberDialogChecksAsItChanges) {
  ViewsRig rig;
  rig.service->installed = {tvConfigurable()};
  HeldSaves saves;
  TvPluginConfigPageModel page(rig.service->installed[0], saves.save());
  auto context = std::make_shared<qirvo::test::FakeViewContext>();
  page.setViewContext(context);
  page.attach(*rig.container);

  auto shown = qirvo::test::startProbe(page.showFieldDialog("port"));
  ASSERT_TRUE(spinUntil([&] { return !context->dialogs.empty(); }));
  auto* number = dialogModel<ConfigFieldDialogModel>(*context);
  ASSERT_TRUE(number);
  EXPECT_EQ(number->errorText(), "") << "nothing is checked before the first change";
  EXPECT_EQ(labels(*number), (std::vector<QString>{"Cancel", "Confirm"}));
  struct Row {
    const char* text;
    const char* error;
  };
  // The limits themselves are valid: 1 and 65535 pass, while 0 and 65536 are refused. Empty text
  // is no error. The rows run on one dialog, so a valid entry must also clear the error left by
  // the one before. 8080 comes last because it is the text confirmed after the loop.
  const Row rows[] = {
      {"-", "Please enter a valid number"}, {"0", "Minimum value is 1"},  {"1", ""},
      {"65535", ""},                        {"65536", "Maximum value is 65535"}, {"70000", "Maximum value is 65535"},
      {"", ""},                             {"8080", ""},
  };
  for (const Row& r : rows) {
    number->textEdited(QString::fromLatin1(r.text));
    EXPECT_EQ(number->errorText(), QString::fromLatin1(r.error)) << r.text;
    // Button 1 is Confirm; it must be enabled exactly when there is no error.
    const bool confirmEnabled = number->buttons()[1].toMap().value("enabled").toBool();
    EXPECT_EQ(confirmEnabled, QString::fromLatin1(r.error).isEmpty()) << r.text;
  }
  press(*context, *number, 1);
  ASSERT_TRUE(spinUntil([&] { return shown.done() && saves.maps.size() == 1; }));
  // The comparison is with a JSON number, so saving the text "8080" would fail it.
  EXPECT_EQ(saves.maps[0]["port"], 8080) << "stored as a number";
}

TEST_F(TvPluginViewsTest, ConfigPageSavesQueueAndRestoreDefaultsCoversEveryField) {
  ViewsRig rig;
  rig.service->installed = {tvConfigurable()};
  HeldSaves saves;
  saves.hold = true;
  TvPluginConfigPageModel page(rig.service->installed[0], saves.save());
  page.attach(*rig.container);
  // "on" starts unset, so the first activation saves true and the second false. The second has to
  // start from the new value although the first save is still held, or both maps would say true.
  page.activate("on");
  page.activate("on");
  ASSERT_TRUE(spinUntil([&] { return saves.maps.size() == 1; }));
  // A second save that did not wait would be started by these events and appear in maps.
  settleEvents();
  EXPECT_EQ(saves.maps.size(), 1u) << "the second save waits for the first";
  saves.held[0].complete();
  ASSERT_TRUE(spinUntil([&] { return saves.maps.size() == 2; }));
  EXPECT_TRUE(page.saving()) << "until the last save is done";
  saves.held[1].complete();
  ASSERT_TRUE(spinUntil([&] { return !page.saving(); }));
  EXPECT_EQ(saves.maps[0]["on"], true);
  EXPECT_EQ(saves.maps[1]["on"], false);
  EXPECT_EQ(saves.overlapped, 0);

  // With holding off, the restore's save completes by itself and the probe can finish.
  saves.hold = false;
  auto restored = qirvo::test::startProbe(page.restoreDefaultsNow());
  ASSERT_TRUE(spinUntil([&] { return restored.done(); }));
  ASSERT_EQ(saves.maps.size(), 3u);
  // port, tags, on and name have no default, so they are absent, and so is the "on" value saved
  // just before.
  EXPECT_EQ(saves.maps[2], (Json{{"mode", "b"}, {"groups", {{"groups", Json::array()}}}}))
      << "defaults only, the hidden rule groups' too; no unknown key";

  // A plugin with rule groups only: nothing to show on TV.
  TvPluginConfigPageModel rulesOnly(installedEntry(withRules(plugin("r"))), saves.save());
  EXPECT_FALSE(rulesOnly.hasFields());
}

// --- how the states start -----------------------------------------------------

TEST_F(TvPluginViewsTest, StatesStartAsTheirFactoriesSay) {
  ViewsRig rig;
  rig.service->installed = {tvConfigurable()};
  int calls = 0;
  // This save never suspends, so a call to it has finished by the time it returns.
  const PluginConfigSave count = [&calls](ConfigMap) -> QCoro::Task<void> {
    ++calls;
    co_return;
  };
  PluginConfigEditorModel editor(rig.service->installed[0], count);
  editor.attach(*rig.container);
  EXPECT_FALSE(editor.resetting());
  EXPECT_EQ(editor.generation(), 0);
  editor.setBool("on", true);
  // No events are processed after setBool, so the count can be 1 only if the save ran inside that
  // call.
  EXPECT_EQ(calls, 1) << "the first save waits for nothing: the chain starts completed";

  TvPluginConfigPageModel tv(rig.service->installed[0], count);
  EXPECT_FALSE(tv.saving());
  EXPECT_EQ(tv.generation(), 0);

  TvPluginsPageModel page;
  EXPECT_EQ(page.currentTab(), 0);
  InstalledPluginsListModel list;
  EXPECT_TRUE(list.sections().first.empty() && list.sections().groups.empty() && list.sections().last.empty());
}

// --- the openers on TV ----------------------------------------------------------

TEST_F(TvPluginViewsTest, OnTvThePluginsOpenerAndTheDnsEntryOpenTheTvPages) {
  ViewsRig rig("0.17.5", false, true);
  rig.service->installed = {installedEntry(
      withFields(plugin(kDnsPluginId), {configField("listen", PluginConfigFieldType::text, Json("127.0.0.1:1053"))}))};
  ui::Navigator navigator;
  navigator.pushPage(QUrl(QStringLiteral("qrc:/home.qml")));
  openTvPluginsPage(&navigator);
  ASSERT_EQ(navigator.depth(), 2);
  EXPECT_EQ(navigator.top()->component(), QUrl(QString::fromLatin1(kTvPluginsPageUrl)));
  // Going back to depth 1 first means that the depth of 2 checked below comes from the DNS entry
  // and not from the plugins page.
  navigator.pop();
  ASSERT_TRUE(spinUntil([&] { return navigator.depth() == 1; }));

  // The DNS entry pushes the TV page and does not wait for it.
  auto done = qirvo::test::startProbe(openDnsPluginSettings(&navigator, nullptr, *rig.container));
  // The task ends while the pushed page is still on the stack, as the depth of 2 after it shows.
  ASSERT_TRUE(spinUntil([&] { return done.done(); }));
  ASSERT_EQ(navigator.depth(), 2);
  EXPECT_EQ(navigator.top()->component(), QUrl(QString::fromLatin1(kTvPluginConfigPageUrl)));
}

}  // namespace
}  // namespace qirvo::plugins
