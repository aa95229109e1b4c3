// The plugin pages as drawn under Xvfb, at the mobile (600) and a desktop
// (1000) width: the page and its tabs, the badge's colour, the detail sheet as
// a bottom or a side sheet, the one busy ring while an action runs, and the
// configuration editor's width limit.
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include "app/l10n/l10n_locale.h"
#include "app/l10n/messages.h"
#include "app/plugins/view/plugin_config_editor_model.h"
#include "app/plugins/view/plugins_page_model.h"
#include "app/plugins/view/tv_plugin_config_page_model.h"
#include "app/plugins/view/tv_plugins_page_model.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/format/color_scheme.h"
#include "app/ui/navigation/navigator.h"
#include "tests/app/plugins/views/views_rig.h"
#include "tests/app/ui/view/view_helpers.h"
#include "tests/support/lifecycle_probe.h"
#include "tests/support/screenshot.h"

// Each of these macros refers to a statically linked QML module plugin. Without that reference the
// linker may drop the plugin, and importing its module from QML would fail at run time.
Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_L10nPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_PluginsPlugin)

namespace qirvo::plugins {
namespace {

using test::installedEntry;
using test::plugin;

// Looks the singleton up by its registered type and returns the instance that belongs to this
// engine. The result is null when the type isn't registered, so callers check it before use.
ui::ColorScheme* colorScheme(QQmlEngine& engine) {
  return engine.singletonInstance<ui::ColorScheme*>(qmlTypeId("Qirvo.Ui", 1, 0, "ColorScheme"));
}

// The mobile view is at most 600 wide.
class PluginsScreens : public testing::TestWithParam<int> {
 protected:
  // The order matters: the language is loaded before any text is made, and the rig exists before
  // the scope that ties its container to the engine. No QML screen is loaded yet, so a test can
  // still fill the rig's service.
  void SetUp() override {
    l10n::Messages::load(l10n::Locale(QStringLiteral("en")));
    rig = std::make_unique<test::ViewsRig>("0.17.5", mobile());
    ASSERT_NO_FATAL_FAILURE(qirvo::test::prepareScreenEngine(engine));
    new state::ProviderScope(*rig->container, engine);
  }
  // The view goes first, while the rig behind its models still exists. The engine is a member and
  // outlives both.
  void TearDown() override {
    view.reset();
    rig.reset();
  }
  // A width of exactly 600 still counts as mobile, so the parameters 600 and 1000 give one case of
  // each form.
  bool mobile() const { return GetParam() <= 600; }
  // Shows the host at the parameter's width and 800 high, without pushing a route. The tests
  // measure bottom edges against that 800.
  void show() {
    ASSERT_NO_FATAL_FAILURE(qirvo::test::loadScreen(
        engine, view, QUrl::fromLocalFile(QStringLiteral(QIRVO_PLUGINS_TEST_QML "/PluginsHost.qml")),
        {{QStringLiteral("navigator"), QVariant::fromValue(&navigator)}}));
    ASSERT_NO_FATAL_FAILURE(qirvo::test::showScreen(*view, GetParam(), 800));
  }
  // Fill the rig's service before calling this, so the page finds its data when it loads. A failed
  // ASSERT ends only the helper it is in, which is why callers wrap this in
  // ASSERT_NO_FATAL_FAILURE.
  void openPage() {
    ASSERT_NO_FATAL_FAILURE(show());
    ASSERT_TRUE(openPluginsPage(&navigator, mobile()));
  }
  // Polls for up to 3 seconds, because pages, sheets and cards may appear only after the event
  // loop has run. A timeout records a failure with the name and returns null, so check the result
  // before using it. To show that an item is absent, call findItem directly: this helper would
  // wait and then fail.
  QQuickItem* find(const QString& name, QQuickItem* within = nullptr) {
    QQuickItem* item = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return (item = qirvo::test::findItem(within ? within : view->rootObject(), name)) != nullptr; }, 3000))
        << name.toStdString();
    return item;
  }
  // Waits for route transitions to end before taking the frame, so that positions and colours are
  // final. Don't use it while something keeps animating, such as a busy ring, as no still frame
  // would come.
  QImage settled() {
    EXPECT_TRUE(qirvo::test::waitForRoutesAtRest(*view)) << "a route's transition did not end";
    return qirvo::test::stillFrame(*view);
  }
  // Clicks the middle of the item, mapped to scene coordinates as the window expects them. A null
  // target fails here instead of crashing, but ends only this helper and not the calling test.
  void click(QQuickItem* target) {
    ASSERT_TRUE(target);
    QTest::mouseClick(view.get(), Qt::LeftButton, {},
                      target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
  }
  // Without a colour scheme this gives an invalid colour instead of dereferencing null.
  QColor role(const char* name) {
    auto* scheme = colorScheme(engine);
    return scheme ? scheme->color(QString::fromLatin1(name)) : QColor();
  }
  QRectF sceneRect(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

  // Members are destroyed in reverse order, so the view goes before the navigator and engine it
  // uses. Keep this order when adding members.
  std::unique_ptr<test::ViewsRig> rig;
  QQmlEngine engine;
  ui::Navigator navigator;
  std::unique_ptr<QQuickView> view;
};

TEST_P(PluginsScreens, PageWithCardsAndTheBadgeOnItsPill) {
  rig->service->market = {{plugin("alpha"), false}, {plugin("beta"), true}};
  // The same plugin is marked in the marketplace list and present in the installed list, so the
  // two sources agree and the badge has one plugin to count.
  rig->service->installed = {installedEntry(plugin("beta"))};
  ASSERT_NO_FATAL_FAILURE(openPage());
  ASSERT_TRUE(find("marketplaceCard:alpha"));
  ASSERT_TRUE(find("marketplaceCard:beta"));
  QQuickItem* badge = find("installedBadge");
  ASSERT_TRUE(badge);
  ASSERT_TRUE(QTest::qWaitFor([&] { return badge->isVisible(); }, 3000)) << "one enabled plugin: a badge";
  const QImage shot = settled();
  qirvo::test::KeepOnFailure keep(shot, QStringLiteral("plugins_page_%1").arg(GetParam()));
  EXPECT_EQ(find("pluginsTabBar")->width(), GetParam()) << "the tab bar spans the page";
  const QRectF pill = sceneRect(badge);
  // Samples 3 px in from the left end at half height, to hit the pill's fill and not the text on
  // it.
  const QColor fill = qirvo::test::colorAt(shot, QPoint(int(pill.left()) + 3, int(pill.center().y())));
  EXPECT_TRUE(qirvo::test::nearColor(fill, role("primaryContainer"), 4))
      << fill.name().toStdString() << " not " << role("primaryContainer").name().toStdString();
  QQuickItem* card = find("marketplaceCard:alpha");
  // With 16 on each side the card is 568 wide in a 600 view and 968 in a 1000 view.
  EXPECT_NEAR(card->width(), GetParam() - 32, 1) << "cards 16 in from both sides";
}

TEST_P(PluginsScreens, DetailSheetIsABottomSheetOnMobileElseASideSheet) {
  rig->service->market = {{plugin("alpha"), false}};
  ASSERT_NO_FATAL_FAILURE(openPage());
  QQuickItem* card = find("marketplaceCard:alpha");
  ASSERT_TRUE(card);
  // The image isn't needed here, only the wait: the click position below is computed from where
  // the card is now, and a page still moving would make it miss.
  settled();
  // On the card, away from its button.
  QTest::mouseClick(view.get(), Qt::LeftButton, {}, card->mapToScene(QPointF(30, card->height() - 10)).toPoint());
  // Depth 2 is the page plus the sheet on top of it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return navigator.depth() == 2; }, 3000)) << "the sheet opened";
  EXPECT_EQ(navigator.top()->kind(), mobile() ? ui::RouteKind::BottomSheet : ui::RouteKind::SideSheet);
  // The object name ends in the kind of sheet, so finding it also confirms which form was built.
  QQuickItem* sheet = find(mobile() ? "pluginDetailSheet:bottomSheet" : "pluginDetailSheet:sideSheet");
  ASSERT_TRUE(sheet);
  const QImage shot = settled();
  qirvo::test::KeepOnFailure keep(shot, QStringLiteral("plugin_detail_%1").arg(GetParam()));
  const QRectF at = sceneRect(sheet);
  if (mobile()) {
    EXPECT_NEAR(at.width(), GetParam(), 1);
    EXPECT_NEAR(at.bottom(), 800, 1) << "at the bottom edge";
  } else {
    // The extra half pixel allows for rounding in the layout.
    EXPECT_LE(at.width(), 360.5) << "the side sheet's default limit";
    EXPECT_NEAR(at.right(), GetParam(), 1) << "at the right edge";
  }
}

TEST_P(PluginsScreens, OneBusyRingPerButtonWhileAnActionRunsAndSheetsStillOpen) {
  rig->service->market = {{plugin("alpha"), false}, {plugin("beta"), false}};
  // Makes the service keep the install pending in its held list until release() is called, so the
  // busy state lasts long enough to be looked at.
  rig->service->holdInstall = true;
  ASSERT_NO_FATAL_FAILURE(openPage());
  QQuickItem* alpha = find("marketplaceCard:alpha");
  QQuickItem* beta = find("marketplaceCard:beta");
  ASSERT_TRUE(alpha && beta);
  settled();
  // Searches inside alpha, because every card has an item with this name.
  click(find("actionButton", alpha));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rig->service->held.size() == 1; }, 3000)) << "the install started";
  // beta isn't being installed, yet its button has to turn into a ring too: one running action
  // makes all the buttons busy.
  for (QQuickItem* card : {alpha, beta}) {
    QQuickItem* ring = find("busyRing", card);
    ASSERT_TRUE(ring);
    EXPECT_TRUE(ring->isVisible()) << card->objectName().toStdString() << ": every card's button is a ring";
    // The button stays in the item tree and is only hidden, so it is found and then checked for
    // visibility.
    EXPECT_FALSE(find("actionButton", card)->isVisible());
  }
  // The rings turn: no frame is still.
  EXPECT_TRUE(qirvo::test::waitForRoutesAtRest(*view));
  // Takes the next frame in place of settled(), which would wait for a still one.
  qirvo::test::KeepOnFailure keep(qirvo::test::nextFrame(*view), QStringLiteral("plugins_busy_%1").arg(GetParam()));
  // A card still opens its sheet, whose button is a ring as well.
  QTest::mouseClick(view.get(), Qt::LeftButton, {}, beta->mapToScene(QPointF(30, beta->height() - 10)).toPoint());
  ASSERT_TRUE(QTest::qWaitFor([&] { return navigator.depth() == 2; }, 3000));
  QQuickItem* sheetAction = find("sheetAction");
  ASSERT_TRUE(sheetAction);
  EXPECT_TRUE(find("busyRing", sheetAction)->isVisible());
  // Lets the one held install finish. Index 0 exists because the wait above saw exactly one.
  rig->service->release(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !find("busyRing", sheetAction)->isVisible(); }, 3000))
      << "the ring ends with the action";
}

TEST_P(PluginsScreens, EditorIsAtMost400Wide) {
  Plugin p = plugin("tuned");
  PluginConfigField f;
  f.key = "listen";
  f.type = PluginConfigFieldType::text;
  f.label = "Listen";
  f.defaultValue = records::OpenJson("127.0.0.1:1053");
  p.configSchema = PluginConfigSchema{List<PluginConfigField>({f})};
  rig->service->installed = {installedEntry(p)};
  ASSERT_NO_FATAL_FAILURE(show());
  // An empty page lies under the editor, so the test needs neither the plugins page nor its data.
  navigator.pushPage(QUrl::fromLocalFile(QStringLiteral(QIRVO_PLUGINS_TEST_QML "/Blank.qml")));
  // The save callback does nothing, as only the editor's size is measured here and no value is
  // changed.
  ASSERT_TRUE(showPluginConfigEditor(&navigator, *rig->container, rig->service->installed[0],
                                     [](ConfigMap) -> QCoro::Task<void> { co_return; }, mobile()));
  QQuickItem* editor = find(mobile() ? "pluginConfigEditor:bottomSheet" : "pluginConfigEditor:sideSheet");
  ASSERT_TRUE(editor);
  ASSERT_TRUE(find("configField:listen", editor));
  const QImage shot = settled();
  qirvo::test::KeepOnFailure keep(shot, QStringLiteral("plugin_editor_%1").arg(GetParam()));
  const QRectF at = sceneRect(editor);
  if (mobile())
    EXPECT_NEAR(at.width(), GetParam(), 1) << "a bottom sheet as wide as the view";
  else {
    EXPECT_LE(at.width(), 400.5);
    // Together with the upper bound this pins the width to 400 within half a pixel. An upper bound
    // alone would also accept an editor that came out too narrow.
    EXPECT_GE(at.width(), 399.5) << "the view leaves it its full limit";
  }
}

// --- the rule-groups field and its sheets ------------------------------------

PluginDetail rulesPlugin() {
  Plugin p = plugin("custom-rules");
  PluginConfigField f;
  f.key = "groups";
  f.type = PluginConfigFieldType::userExtraRulesPluginInput;
  f.label = "Custom rules";
  p.configSchema = PluginConfigSchema{List<PluginConfigField>({f})};
  // The fixed ids let tests find each group as "ruleGroup:" plus its id. The first group has one
  // rule and the second none, so a swap that moved only the names would be noticed.
  const records::Json groups = records::Json::parse(R"({"groups": [
      {"id": "11111111-1111-4111-8111-111111111111", "name": "First", "rules": ["DOMAIN-SUFFIX,example.com"]},
      {"id": "22222222-2222-4222-8222-222222222222", "name": "Second", "rules": []}]})");
  // The config key "groups" holds an object that has its own "groups" array, which is why tests
  // read lastSaved()["groups"] to reach the list.
  return installedEntry(p, true, 0, Map<std::string, records::OpenJson>{{"groups", records::OpenJson(groups)}});
}

// The rule sheets at the window widths on both sides of the notice's switch.
class RuleSheetScreens : public testing::TestWithParam<int> {
 protected:
  // Ends with the configuration editor open over an empty page, so each test starts at the group
  // list. The form is fixed to non-mobile, so both widths get side sheets, even 599. The installed
  // plugin is set before the editor opens, since the editor is given that entry.
  void SetUp() override {
    l10n::Messages::load(l10n::Locale(QStringLiteral("en")));
    rig = std::make_unique<test::ViewsRig>("0.17.5", false);
    rig->service->installed = {rulesPlugin()};
    ASSERT_NO_FATAL_FAILURE(qirvo::test::prepareScreenEngine(engine));
    new state::ProviderScope(*rig->container, engine);
    ASSERT_NO_FATAL_FAILURE(qirvo::test::loadScreen(
        engine, view, QUrl::fromLocalFile(QStringLiteral(QIRVO_PLUGINS_TEST_QML "/PluginsHost.qml")),
        {{QStringLiteral("navigator"), QVariant::fromValue(&navigator)}}));
    ASSERT_NO_FATAL_FAILURE(qirvo::test::showScreen(*view, GetParam(), 800));
    navigator.pushPage(QUrl::fromLocalFile(QStringLiteral(QIRVO_PLUGINS_TEST_QML "/Blank.qml")));
    // Uses the view's own save function and not a stub, so changes made in the editor arrive in
    // the service's configUpdates, where lastSaved() reads them.
    ASSERT_TRUE(showPluginConfigEditor(&navigator, *rig->container, rig->service->installed[0],
                                       installedViewSave(*rig->container, "custom-rules"), false));
  }
  void TearDown() override {
    view.reset();
    rig.reset();
  }
  QQuickItem* find(const QString& name, QQuickItem* within = nullptr) {
    QQuickItem* item = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return (item = qirvo::test::findItem(within ? within : view->rootObject(), name)) != nullptr; }, 3000))
        << name.toStdString();
    return item;
  }
  QImage settled() {
    EXPECT_TRUE(qirvo::test::waitForRoutesAtRest(*view)) << "a route's transition did not end";
    return qirvo::test::stillFrame(*view);
  }
  void click(QQuickItem* target) {
    ASSERT_TRUE(target);
    QTest::mouseClick(view.get(), Qt::LeftButton, {},
                      target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
  }
  // Returns the "groups" value of the newest update. The result is null when nothing was saved and
  // also when the last update has no such key.
  records::Json lastSaved() {
    if (rig->service->configUpdates.empty()) return nullptr;
    const records::OpenJson* groups = rig->service->configUpdates.back().second.find("groups");
    return groups ? groups->json() : records::Json();
  }

  std::unique_ptr<test::ViewsRig> rig;
  QQmlEngine engine;
  ui::Navigator navigator;
  std::unique_ptr<QQuickView> view;
};

TEST_P(RuleSheetScreens, DraggingAGroupBelowTheNextSwapsThemAndTheSavedJsonFollows) {
  QQuickItem* list = find("ruleGroupList");
  ASSERT_TRUE(list);
  QQuickItem* first = find("ruleGroup:11111111-1111-4111-8111-111111111111", list);
  ASSERT_TRUE(first);
  settled();
  // The group's item sits somewhere inside the row that the list moves, so this climbs to the row
  // by its name prefix. If there is none the loop ends on null, which the ASSERT catches.
  QQuickItem* row = first->parentItem();
  while (row && !row->objectName().startsWith("reorderableRow:")) row = row->parentItem();
  ASSERT_TRUE(row);
  QQuickItem* handle = find("dragHandle", row);
  ASSERT_TRUE(handle);
  const QPoint from = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
  // One and a half rows, so the pointer ends well past the boundary to the next row: with a row 60
  // high it travels 90.
  const int dy = int(row->height() * 1.5);
  QTest::mousePress(view.get(), Qt::LeftButton, {}, from);
  // Moves in six steps, because a drag starts only after the pointer has travelled a threshold and
  // the list has to see it pass over the next row. For a distance of 90 the stops are 15, 30 and
  // so on up to 90.
  for (int i = 1; i <= 6; ++i) QTest::mouseMove(view.get(), from + QPoint(0, dy * i / 6));
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, from + QPoint(0, dy));
  // The save arrives asynchronously. It has to be there before lastSaved() is read, or the result
  // would be null.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !rig->service->configUpdates.empty(); }, 3000)) << "the move was saved";
  const records::Json groups = lastSaved()["groups"];
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0]["name"], "Second");
  EXPECT_EQ(groups[1]["name"], "First");
  EXPECT_EQ(groups[1]["rules"], records::Json::array({"DOMAIN-SUFFIX,example.com"})) << "the group moved whole";
  // Looks for the second group inside row 0, so this checks its position and not just its
  // presence. The row is looked up again on each try, as the list may rebuild its rows after the
  // move.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return list->property("count").toInt() == 2 && find("reorderableRow:0", list) &&
                   find("ruleGroup:22222222-2222-4222-8222-222222222222", find("reorderableRow:0", list)); },
      3000))
      << "the list shows the new order";
}

TEST_P(RuleSheetScreens, GroupEditorNoticeFloatsAtItsBottomInTheErrorColour) {
  QQuickItem* first = find("ruleGroup:11111111-1111-4111-8111-111111111111");
  ASSERT_TRUE(first);
  settled();
  click(find("editGroup", first));
  QQuickItem* editor = find("ruleGroupEditor:sideSheet");
  ASSERT_TRUE(editor);
  settled();
  // Wider than the 400 of the configuration editor, since the rule sheets have their own limit.
  EXPECT_LE(editor->width(), 520.5) << "the rule sheets' limit";
  // A duplicate of the group's rule is refused with a notice.
  click(find("addRule", editor));
  QQuickItem* dialog = find("ruleDialog:sideSheet");
  ASSERT_TRUE(dialog);
  settled();
  auto* ruleModel = dialog->property("model").value<QObject*>();
  ASSERT_TRUE(ruleModel);
  // Sets the content through the model, with no typing, and leaves the type as the dialog opened
  // it. Together they have to give DOMAIN-SUFFIX,example.com, the rule the group already holds, or
  // no notice would appear.
  ruleModel->setProperty("content", QStringLiteral("example.com"));
  click(find("confirmButton", dialog));
  // The group editor underneath is a side sheet as well, so the kind of the top route can't show
  // that the dialog closed. The dialog also has to be gone from the item tree.
  ASSERT_TRUE(QTest::qWaitFor([&] { return navigator.top() && navigator.top()->kind() == ui::RouteKind::SideSheet &&
                                           qirvo::test::findItem(view->rootObject(), "ruleDialog:sideSheet") == nullptr; },
                              3000))
      << "the dialog closed with its rule";
  // Searched inside the editor, because the notice belongs to the sheet that stays open and not to
  // the dialog that closed.
  QQuickItem* notice = find("ruleNotice", editor);
  ASSERT_TRUE(notice);
  ASSERT_TRUE(QTest::qWaitFor([&] { return notice->isVisible(); }, 3000));
  EXPECT_EQ(find("ruleNoticeText", notice)->property("text").toString(), "Rule already exists");
  EXPECT_EQ(notice->property("duration").toInt(), 1500);
  const QImage shot = settled();
  qirvo::test::KeepOnFailure keep(shot, QStringLiteral("rule_notice_%1").arg(GetParam()));
  // The margins are measured against the notice's parent, as the editor fills only part of the
  // window.
  const QRectF area = notice->parentItem()->mapRectToScene(
      QRectF(0, 0, notice->parentItem()->width(), notice->parentItem()->height()));
  const QRectF at = notice->mapRectToScene(QRectF(0, 0, notice->width(), notice->height()));
  EXPECT_NEAR(at.left() - area.left(), 16, 0.5);
  EXPECT_NEAR(area.bottom() - at.bottom(), 16, 0.5);
  // The switch depends on the window's width and not the editor's. At 600 the notice is a fixed
  // 300 wide; at 599 it stretches, so an area 520 wide would give 488.
  if (GetParam() >= 600) EXPECT_NEAR(at.width(), 300, 0.5);
  else EXPECT_NEAR(at.width(), area.width() - 32, 0.5) << "across the editor, 16 on each side";
  auto* scheme = colorScheme(engine);
  ASSERT_TRUE(scheme);
  // Samples 4 px in from the top left corner, to hit the fill and not the text.
  const QColor fill = qirvo::test::colorAt(shot, QPoint(int(at.left()) + 4, int(at.top()) + 4));
  EXPECT_TRUE(qirvo::test::nearColor(fill, scheme->color(QStringLiteral("error")), 4)) << fill.name().toStdString();
  // Null here means that no update reached the service at any time in this test.
  EXPECT_EQ(lastSaved(), nullptr) << "the refused rule saved nothing";
}

TEST_P(RuleSheetScreens, RuleEditorsTakeANewValueAndLeaveNothingBehindWhenClosed) {
  QQuickItem* first = find("ruleGroup:11111111-1111-4111-8111-111111111111");
  ASSERT_TRUE(first);
  settled();
  // Taken after the list has settled and before the first sheet opens, so whatever the two sheets
  // create counts as left over if it survives them.
  const qirvo::test::LifecycleProbe probe;
  // The depth to measure from: the group editor makes it depth + 1 and the rule dialog depth + 2.
  const int depth = navigator.depth();
  click(find("editGroup", first));
  QQuickItem* editor = find("ruleGroupEditor:sideSheet");
  ASSERT_TRUE(editor);
  settled();
  // A QPointer turns null when its object is destroyed, which lets the end of the test see the
  // model go without touching freed memory.
  QPointer<QObject> groupModel = editor->property("model").value<QObject*>();
  ASSERT_TRUE(groupModel);
  EXPECT_EQ(find("groupName", editor)->property("text").toString(), "First") << "starts from the group it was given";
  // Written to the model and read back from the text field, which shows that the field follows the
  // model after it was first filled.
  groupModel->setProperty("nameText", QStringLiteral("Renamed"));
  EXPECT_EQ(find("groupName", editor)->property("text").toString(), "Renamed") << "takes the new value";

  click(find("addRule", editor));
  QQuickItem* dialog = find("ruleDialog:sideSheet");
  ASSERT_TRUE(dialog);
  settled();
  QPointer<QObject> ruleModel = dialog->property("model").value<QObject*>();
  ASSERT_TRUE(ruleModel);
  EXPECT_EQ(ruleModel->property("contentError").toString(), "") << "no message before any input";
  ruleModel->setProperty("typeIndex", 2);
  EXPECT_EQ(find("ruleType", dialog)->property("currentIndex").toInt(), 2) << "the chosen type follows its model";

  // Closing both sheets releases their models and whatever their views held.
  ASSERT_TRUE(navigator.pop());
  // Waits until only the dialog is gone, so that the second pop closes the group editor and
  // doesn't meet a route still on its way out.
  ASSERT_TRUE(QTest::qWaitFor([&] { return navigator.depth() == depth + 1; }, 3000));
  ASSERT_TRUE(navigator.pop());
  // Polled, because the models may be deleted only after control returns to the event loop.
  EXPECT_TRUE(QTest::qWaitFor([&] { return ruleModel.isNull() && groupModel.isNull(); }, 3000))
      << "the dialog's and the editor's models went with their sheets";
  EXPECT_TRUE(QTest::qWaitFor([&] { return probe.leftOver().empty(); }, 3000)) << probe.leftOver();
}

// --- the TV forms -------------------------------------------------------------

// The TV plugins page and configuration page with isTVProvider on.
class TvPluginsScreens : public testing::Test {
 protected:
  // Builds the rig in its TV form and shows a fixed 1000 by 700 window. Unlike in the rule sheet
  // tests no route is pushed, so a test can fill the service first and then open the page it
  // needs.
  void SetUp() override {
    l10n::Messages::load(l10n::Locale(QStringLiteral("en")));
    rig = std::make_unique<test::ViewsRig>("0.17.5", false, true);
    ASSERT_NO_FATAL_FAILURE(qirvo::test::prepareScreenEngine(engine));
    new state::ProviderScope(*rig->container, engine);
    ASSERT_NO_FATAL_FAILURE(qirvo::test::loadScreen(
        engine, view, QUrl::fromLocalFile(QStringLiteral(QIRVO_PLUGINS_TEST_QML "/PluginsHost.qml")),
        {{QStringLiteral("navigator"), QVariant::fromValue(&navigator)}}));
    ASSERT_NO_FATAL_FAILURE(qirvo::test::showScreen(*view, 1000, 700));
    // Qt delivers key events to the active window's focus item, so the arrow and Return presses in
    // these tests would go nowhere without this.
    ASSERT_TRUE(qirvo::test::holdActive(*view)) << "key events need the active window";
  }
  void TearDown() override {
    view.reset();
    rig.reset();
  }
  QQuickItem* find(const QString& name, QQuickItem* within = nullptr) {
    QQuickItem* item = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return (item = qirvo::test::findItem(within ? within : view->rootObject(), name)) != nullptr; }, 3000))
        << name.toStdString();
    return item;
  }
  // Accepts null as not focused, so the result of find() can be passed straight in. When the wait
  // fails it also reports which item holds the focus, the first thing to know when a key press
  // went elsewhere.
  bool focusedSoon(QQuickItem* item) {
    const bool focused = item && QTest::qWaitFor([&] { return item->hasActiveFocus(); }, 3000);
    if (!focused && view->activeFocusItem())
      ADD_FAILURE() << "focus is on " << view->activeFocusItem()->metaObject()->className() << " "
                    << view->activeFocusItem()->objectName().toStdString();
    return focused;
  }
  // The colour 1 px inside the left edge, half-way down: the border's.
  QColor leftEdge(const QImage& shot, QQuickItem* item) {
    const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return qirvo::test::colorAt(shot, QPoint(int(r.left()) + 1, int(r.center().y())));
  }
  QColor role(const char* name) {
    auto* scheme = colorScheme(engine);
    return scheme ? scheme->color(QString::fromLatin1(name)) : QColor();
  }

  std::unique_ptr<test::ViewsRig> rig;
  QQmlEngine engine;
  ui::Navigator navigator;
  std::unique_ptr<QQuickView> view;
};

TEST_F(TvPluginsScreens, FocusedCardCarriesTheTvBorderAndTheArrowsCrossThePanes) {
  Plugin rules = plugin("rules");
  PluginConfigField f;
  f.key = "groups";
  f.type = PluginConfigFieldType::userExtraRulesPluginInput;
  f.label = "Groups";
  rules.configSchema = PluginConfigSchema{List<PluginConfigField>({f})};
  // The rules plugin is offered with the other two, so its absence from the page comes from the TV
  // page leaving it out and not from missing data.
  rig->service->market = {{plugin("alpha"), false}, {plugin("beta"), true}, {rules, false}};
  ASSERT_TRUE(openTvPluginsPage(&navigator));
  QQuickItem* alpha = find("tvMarketplaceCard:alpha");
  ASSERT_TRUE(focusedSoon(alpha)) << "the first card has focus; no panel button takes it";
  EXPECT_TRUE(find("tvMarketplaceCard:beta"));
  // Uses findItem because absence is expected. It runs after beta was found, so the cards have
  // been built by then and the check isn't merely too early.
  EXPECT_FALSE(qirvo::test::findItem(view->rootObject(), "tvMarketplaceCard:rules")) << "no rule-group plugin on TV";
  EXPECT_TRUE(qirvo::test::waitForRoutesAtRest(*view));
  QImage shot = qirvo::test::stillFrame(*view);
  qirvo::test::KeepOnFailure keep(shot, QStringLiteral("tv_plugins_page"));
  EXPECT_TRUE(qirvo::test::nearColor(leftEdge(shot, find("tvCardFace", alpha)), role("primary"), 8))
      << "the TV focus border on the focused card";
  EXPECT_FALSE(qirvo::test::nearColor(leftEdge(shot, find("tvCardFace", find("tvMarketplaceCard:beta"))),
                                      role("primary"), 8))
      << "a faint border on the other";

  QTest::keyClick(view.get(), Qt::Key_Left);
  QQuickItem* tab = find("tvTab:marketplace");
  ASSERT_TRUE(focusedSoon(tab)) << "left from the first column: the panel";
  // The focus moved, so a new frame is needed: the earlier one still shows the border on the card.
  shot = qirvo::test::stillFrame(*view);
  EXPECT_TRUE(qirvo::test::nearColor(leftEdge(shot, find("tvSideTabFill", tab)), role("primary"), 8));
  QTest::keyClick(view.get(), Qt::Key_Right);
  ASSERT_TRUE(focusedSoon(alpha)) << "right: back to the card that had focus";

  QTest::keyClick(view.get(), Qt::Key_Return);
  QQuickItem* dialog = find("tvPluginDialog");
  ASSERT_TRUE(dialog);
  // Button 1 is the second action, since Cancel comes first in the dialog's list.
  EXPECT_TRUE(focusedSoon(find("dialogButton1", dialog))) << "Install has the focus";
}

// The card's box is fixed; a description longer than it has room for ends in
// an ellipsis on the last line that fits whole, beside the notice too.
TEST_F(TvPluginsScreens, ALongDescriptionEndsOnTheLastWholeLineThatFits) {
  std::string words;
  // Eighty times 12 characters make 960, far more than the card can show at either width.
  for (int i = 0; i < 80; ++i) words += "description ";
  Plugin compatible = plugin("alpha");
  compatible.description = words;
  // The two cards use up their space differently: alpha has tags below its text, while beta asks
  // for app version 99.0.0 against 0.17.5 and so shows the compatibility notice.
  compatible.tags = List<std::string>({"dns", "speed"});
  Plugin newer = plugin("beta");
  newer.description = words;
  newer.minAppVersion = "99.0.0";
  rig->service->market = {{compatible, false}, {newer, false}};
  ASSERT_TRUE(openTvPluginsPage(&navigator));
  // 1000 wide the four lines fit beside the tags; 800 wide only one does.
  for (const int width : {1000, 800}) {
    // Resizes the same window without opening the page again, so the cards have to lay themselves
    // out anew. That is also why each card is looked up again inside the loop.
    view->resize(width, 700);
    for (const char* id : {"alpha", "beta"}) {
      SCOPED_TRACE(std::string(id) + " at " + std::to_string(width));
      QQuickItem* card = find(QStringLiteral("tvMarketplaceCard:") + QString::fromLatin1(id));
      ASSERT_TRUE(card);
      QQuickItem* column = find("tvCardColumn", card);
      QQuickItem* text = find("tvCardDescription", card);
      ASSERT_TRUE(column && text);
      // The lowest bottom of what the column shows.
      const auto bottom = [&] {
        // Measured in the column's own coordinates. Hidden children are skipped, since they may
        // keep a size without taking up room; with no visible child the result is 0.
        double out = 0;
        for (QQuickItem* child : column->childItems())
          if (child->isVisible()) out = std::max(out, child->y() + child->height());
        return out;
      };
      // The conditions are polled together, because right after a resize the layout passes through
      // states where one holds and another doesn't yet.
      EXPECT_TRUE(QTest::qWaitFor(
          [&] { return view->width() == width && text->property("truncated").toBool() && bottom() <= column->height() + 0.5; },
          3000))
          << "whole lines ending in an ellipsis, and all that follows, inside the card: bottom " << bottom()
          << " of " << column->height() << ", " << text->property("lineCount").toInt() << " lines";
      EXPECT_GE(text->property("lineCount").toInt(), 1);
      // alpha may use up to four lines, beta only two, because its notice takes some of the fixed
      // height.
      EXPECT_LE(text->property("lineCount").toInt(), std::string(id) == "alpha" ? 4 : 2);
    }
  }
}

// A failed catalogue shows its error with a focused retry, which loads it again;
// a failed installed list shows its error and no retry.
TEST_F(TvPluginsScreens, FailedLoadsShowTheirErrorsAndOnlyTheCatalogueRetries) {
  rig->service->market = {{plugin("alpha"), false}};
  // Both failures are set before the page opens, so the first load of each list meets them.
  rig->service->failMarket = true;
  rig->service->failInstalled = true;
  ASSERT_TRUE(openTvPluginsPage(&navigator));
  QQuickItem* error = find("tvMarketplaceError");
  ASSERT_TRUE(error);
  EXPECT_TRUE(QTest::qWaitFor([&] { return error->isVisible(); }, 3000));
  QQuickItem* grid = find("tvMarketplaceGrid");
  EXPECT_EQ(grid->property("model").value<QObject*>()->property("errorText").toString().contains("catalogue unreachable"),
            true);
  // The plugin is in the service's list, so its absence shows that a failed load puts no cards on
  // the page.
  EXPECT_FALSE(qirvo::test::findItem(view->rootObject(), "tvMarketplaceCard:alpha"));
  QQuickItem* retry = find("tvMarketplaceRetry", error);
  ASSERT_TRUE(focusedSoon(retry)) << "the retry takes the focus";

  // Cleared before the key press, so that the same request succeeds when the retry sends it again.
  rig->service->failMarket = false;
  QTest::keyClick(view.get(), Qt::Key_Return);
  EXPECT_TRUE(find("tvMarketplaceCard:alpha")) << "the retry loaded the catalogue";
  EXPECT_TRUE(QTest::qWaitFor([&] { return !error->isVisible(); }, 3000));

  QObject* page = find("tvPluginsPage")->property("model").value<QObject*>();
  // Switches tabs through the page's model, without depending on key navigation. Index 0 is the
  // marketplace and 1 the installed list.
  page->setProperty("currentTab", 1);
  QQuickItem* installedError = find("tvInstalledError");
  ASSERT_TRUE(installedError);
  EXPECT_TRUE(QTest::qWaitFor([&] { return installedError->isVisible(); }, 3000));
  QQuickItem* installed = find("tvInstalledPluginsGrid");
  EXPECT_TRUE(installed->property("model").value<QObject*>()->property("errorText").toString().contains("store unreadable"));
  // Searched only inside the installed grid, because the marketplace has a retry item with this
  // name.
  EXPECT_FALSE(qirvo::test::findItem(installed, "tvMarketplaceRetry"));
  EXPECT_FALSE(find("tvInstalledCards", installed)->isVisible());
}

TEST_F(TvPluginsScreens, PageStartsOnTheMarketplaceWithItsTwoScopesAndReleasesThem) {
  rig->service->market = {{plugin("alpha"), false}};
  // The empty page is pushed and at rest before the probe is taken, so it belongs to the starting
  // state and the pop at the end returns to exactly that.
  navigator.pushPage(QUrl::fromLocalFile(QStringLiteral(QIRVO_PLUGINS_TEST_QML "/Blank.qml")));
  EXPECT_TRUE(qirvo::test::waitForRoutesAtRest(*view));
  const qirvo::test::LifecycleProbe probe;
  ASSERT_TRUE(openTvPluginsPage(&navigator));
  QQuickItem* page = find("tvPluginsPage");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->property("model").value<QObject*>()->property("currentTab").toInt(), 0);
  EXPECT_TRUE(find("tv-plugin-left", page));
  EXPECT_TRUE(find("tv-plugin-right", page));
  ASSERT_TRUE(find("tvMarketplaceCard:alpha", page));
  // A lower bound, because the two scopes account for 2 and the buttons add more, whose number may
  // change.
  EXPECT_GE(probe.now().focusNodes, probe.before().focusNodes + 2) << "the two scopes and the buttons";
  ASSERT_TRUE(navigator.pop());
  // Everything created since the probe, focus nodes included, has to go once the page is popped.
  // Polled, as deletion may wait for the event loop.
  EXPECT_TRUE(QTest::qWaitFor([&] { return probe.leftOver().empty(); }, 3000)) << probe.leftOver();
}

TEST_F(TvPluginsScreens, ConfigPageFocusesItsFirstRowAndActivationStores) {
  Plugin p = plugin("tuned");
  PluginConfigField on;
  on.key = "on";
  on.type = PluginConfigFieldType::boolean;
  on.label = "On";
  PluginConfigField name;
  name.key = "name";
  name.type = PluginConfigFieldType::text;
  name.label = "Name";
  p.configSchema = PluginConfigSchema{List<PluginConfigField>({on, name})};
  rig->service->installed = {installedEntry(p)};
  navigator.pushPage(QUrl::fromLocalFile(QStringLiteral(QIRVO_PLUGINS_TEST_QML "/Blank.qml")));
  // Gets the same save function as the installed view, so that an activated row ends up in the
  // service's configUpdates.
  ASSERT_TRUE(openTvPluginConfigPage(&navigator, *rig->container, rig->service->installed[0],
                                     installedViewSave(*rig->container, "tuned")));
  QQuickItem* row = find("tvConfigRow:on");
  ASSERT_TRUE(focusedSoon(row)) << "the first row takes the focus";
  EXPECT_TRUE(find("tvRestoreDefaults"));
  // The key goes to the focused row, which is why the focus is an ASSERT above.
  QTest::keyClick(view.get(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rig->service->configUpdates.size() == 1; }, 3000));
  // The field has no default value and starts off, so one activation stores true.
  EXPECT_EQ(rig->service->configUpdates[0].second.find("on")->json(), true);
  // The switch has to follow the stored value, and that comes back only after the save, so it is
  // polled.
  EXPECT_TRUE(QTest::qWaitFor([&] { return find("tvConfigSwitch", row)->property("checked").toBool(); }, 3000));
}

// The width becomes the end of the test's name, as in ".../599", so a failure or a filter names
// the width directly.
INSTANTIATE_TEST_SUITE_P(Widths, RuleSheetScreens, testing::Values(599, 600),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

// 600 is the widest view that still counts as mobile and gives bottom sheets, while 1000 leaves a
// side sheet room for its full 400.
INSTANTIATE_TEST_SUITE_P(Widths, PluginsScreens, testing::Values(600, 1000),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace qirvo::plugins
