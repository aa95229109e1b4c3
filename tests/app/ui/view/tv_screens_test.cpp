// The TV forms under Xvfb with isTVProvider overridden at the root: the TV
// rail and its arrow keys, the diagnostic id row on a TV page, a TV options
// dialog, and the installed plugins body's error and empty views.
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>


#include "app/plugins/plugin_service.h"
#include "app/shell/timers/rendered_frame_scheduler.h"
#include "app/state/async/timer_factory.h"
#include "app/state/derived/view_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/dialogs/options_dialog.h"
#include "app/ui/focus/focus_tree.h"
#include "app/ui/format/color_scheme.h"
#include "app/ui/navigation/nav_attached.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/ports/late_frame_scheduler.h"
#include "app/ui/ports/user_interface_context.h"
#include "app/ui/rows/diagnostic_id_row.h"
#include "tests/app/ui/view/view_helpers.h"
#include "tests/support/fake_plugin_service.h"
#include "tests/support/memory_config_store.h"
#include "tests/support/screenshot.h"

Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)

namespace qirvo::ui {
namespace {

class RecordingClipboard : public network::Clipboard {
 public:
  std::vector<QString> texts;
  void setText(const QString& text) override { texts.push_back(text); }
};

// Fails while `fail` is set, else answers the installed list.
class SwitchablePlugins : public test::FakePluginService {
 public:
  bool fail = false;
  QCoro::Task<std::vector<plugins::PluginDetail>> getInstalledPlugins() override {
    if (fail) throw std::runtime_error("plugin store unreadable");
    co_return std::vector<plugins::PluginDetail>(installed);
  }
};

class TvScreens : public testing::Test {
 protected:
  void SetUp() override {
    baselineNodes = liveFocusNodeCount();
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        state::runtimeAppStateProvider.overrideWith(
            [] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); }),
        state::configStoreProvider.overrideWith(test::memoryConfigStore()),
        state::isTVProvider.overrideWithValue(true),
        installationIdSourceProvider.overrideWithValue(InstallationIdSource(
            []() -> QCoro::Task<QString> { co_return QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"); })),
        clipboardProvider.overrideWithValue(std::shared_ptr<network::Clipboard>(clipboard)),
        plugins::pluginServiceProvider.overrideWithValue(std::shared_ptr<plugins::PluginService>(pluginService))});
    ASSERT_NO_FATAL_FAILURE(test::prepareScreenEngine(engine));
    new state::ProviderScope(*container, engine);
    view = std::make_unique<QQuickView>(&engine, nullptr);
    container->read(uiFrameSchedulerProvider)
        ->bind(std::make_shared<shell::RenderedFrameScheduler>(shell::quickWindowFrameSource(view.get()), nullptr,
                                                               timers));
    container->read(navigatorAttachedProvider);
    ASSERT_NO_FATAL_FAILURE(test::loadScreen(
        engine, view, QUrl(QStringLiteral("qrc:/Qirvo/Ui/qml/RootView.qml")),
        {{QStringLiteral("navigatorKey"), QVariant::fromValue(container->read(navigatorKeyProvider).get())}}));
  }
  void TearDown() override {
    view.reset();
    container->dispose();
    EXPECT_EQ(liveFocusNodeCount(), baselineNodes) << "no focus node outlives its view";
  }
  Navigator* navigator() { return navigatorOf(*container->read(navigatorKeyProvider)); }
  void open(int width, int height = 600) {
    ASSERT_NO_FATAL_FAILURE(test::showScreen(*view, width, height));
    ASSERT_TRUE(test::holdActive(*view));
    navigator()->pushPage(QUrl(QStringLiteral("qrc:/Qirvo/Ui/qml/HomePage.qml")));
    ASSERT_TRUE(test::waitForRoutesAtRest(*view, [&] { return item("homePages") != nullptr; }));
  }
  QQuickItem* item(const char* name) { return test::findItem(view->rootObject(), QString::fromLatin1(name)); }
  bool shown(const char* name) {
    QQuickItem* i = item(name);
    return i && i->isVisible();
  }
  QQuickItem* focusItem() { return view->activeFocusItem(); }
  // The item of `name` holds active focus (itself or inside it).
  bool focusedOn(const char* name) {
    for (QQuickItem* i = focusItem(); i; i = i->parentItem())
      if (i->objectName() == QLatin1String(name)) return true;
    return false;
  }
  // Where focus is, innermost first (for the failure messages).
  std::string focusPath() {
    std::string out;
    for (QQuickItem* i = focusItem(); i; i = i->parentItem())
      out += std::string(i->metaObject()->className()) + "(" + i->objectName().toStdString() + ") ";
    return out.empty() ? "(no focus)" : out;
  }
  ::testing::AssertionResult waitFocus(const char* name) {
    if (QTest::qWaitFor([&] { return focusedOn(name); }, 3000)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "focus: " << focusPath();
  }
  void key(Qt::Key k) { test::pressKey(*view, k); }
  state::PageLabel page() { return container->read(state::runtimeAppStateProvider).pageLabel; }

  int baselineNodes = 0;
  std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
  std::shared_ptr<SwitchablePlugins> pluginService = std::make_shared<SwitchablePlugins>();
  async::SystemTimerFactory timers;
  std::unique_ptr<state::ProviderContainer> container;
  QQmlEngine engine;
  std::unique_ptr<QQuickView> view;
};

TEST_F(TvScreens, TheTvRailAtLogical1000AndTheMobileBarAt600) {
  open(875);  // 1000 logical
  EXPECT_TRUE(shown("tvRail"));
  EXPECT_FALSE(shown("sideRail"));
  ASSERT_TRUE(waitFocus("tvRailItem:dashboard")) << "the current tile holds the rail's focus";
  QQuickItem* tile = item("tvRailItem:dashboard");
  EXPECT_TRUE(QTest::qWaitFor([&] { return tile->scale() == 1.35; }, 2000)) << "selected and focused";
  EXPECT_EQ(tile->width(), 56) << "the layout box stays; only the painted scale changes";
  EXPECT_TRUE(QTest::qWaitFor([&] { return container->read(state::runtimeAppStateProvider).sideWidth == 80; }, 2000));
  // The focus border in the primary colour along the tile's left edge.
  QQuickItem* face = test::findItem(tile, QStringLiteral("tvRailTile"));
  const QPointF edge = face->mapToScene(QPointF(1.5, face->height() / 2));
  test::stillFrame(*view);
  QImage shot = test::nextFrame(*view);
  test::KeepOnFailure keep(shot, "tv_rail_1000");
  const QColor primary = schemeColor("primary", false).value();
  const QPoint px = edge.toPoint();  // the scene is the window: the root's scale is in the mapping
  EXPECT_TRUE(test::nearColor(test::colorAt(shot, px), primary, 40))
      << test::colorAt(shot, px).name().toStdString() << " at " << px.x() << "," << px.y();

  view->resize(525, 600);  // 600 logical: mobile wins over TV
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown("navigationBar"); }, 3000));
  EXPECT_FALSE(shown("tvRail"));
}

TEST_F(TvScreens, ArrowKeysMoveBetweenTheRailAndThePage) {
  open(875);
  ASSERT_TRUE(waitFocus("tvRailItem:dashboard"));
  key(Qt::Key_Up);
  EXPECT_EQ(page(), state::PageLabel::dashboard) << "no wrap from the first destination";
  EXPECT_TRUE(focusedOn("tvRailItem:dashboard"));

  key(Qt::Key_Down);
  EXPECT_EQ(page(), state::PageLabel::proxies) << "the page changes at once";
  EXPECT_TRUE(waitFocus("tvRailItem:proxies")) << "focus on the new page's tile";
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown("page:proxies") && !shown("page:dashboard"); }, 2000));

  for (int i = 0; i < 10; ++i) key(Qt::Key_Down);
  EXPECT_EQ(page(), state::PageLabel::me) << "stops at the last destination";
  ASSERT_TRUE(waitFocus("tvRailItem:me"));

  // The pages of the other modules are not in this program: the page area is
  // empty, so right focuses its scope, and left comes back to the tile.
  key(Qt::Key_Right);
  EXPECT_TRUE(waitFocus("tvContentScope")) << "a page without leaves: its scope";
  key(Qt::Key_Left);
  EXPECT_TRUE(waitFocus("tvRailItem:me"));
}

TEST_F(TvScreens, TheDiagnosticIdRowTakesTheBodysFocusAndEnterCopiesIt) {
  open(875);
  // The row as a settings page lists it: from the container's id source and clipboard.
  DiagnosticIdRowModel diagnosticId(container->read(installationIdSourceProvider), container->read(clipboardProvider),
                                    nullptr);
  ListItemModel rows;
  const RowEnvironment env{.tv = true};
  QObject::connect(&diagnosticId, &DiagnosticIdRowModel::changed, &rows,
                   [&] { rows.setRows({diagnosticId.row()}, env); });
  diagnosticId.start();
  rows.setRows({diagnosticId.row()}, env);
  navigator()->pushPage(test::testQml("TvRowsPage.qml"), {{QStringLiteral("rows"), QVariant::fromValue(&rows)}});
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("tvRowsPage") && shown("listItem_0"); }, 3000));
  QQuickItem* subtitle = test::findItem(item("listItem_0"), QStringLiteral("rowSubtitle"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return subtitle->property("text").toString().startsWith("0f8fad5b"); }, 3000));
  EXPECT_EQ(test::findItem(item("listItem_0"), QStringLiteral("rowTitle"))->property("text").toString(),
            "Diagnostic ID");
  QQuickItem* copyButton = test::findItem(item("listItem_0"), QStringLiteral("rowTrailingButton"));
  ASSERT_TRUE(copyButton) << "the copy button";
  EXPECT_TRUE(copyButton->isEnabled());
  ASSERT_TRUE(waitFocus("listItem_0")) << "the body's first leaf after its first frame";
  EXPECT_TRUE(test::findItem(item("listItem_0"), QStringLiteral("rowTvRing"))->isVisible());
  key(Qt::Key_Return);
  EXPECT_EQ(clipboard->texts, (std::vector<QString>{"0f8fad5b-d9cb-469f-a165-70867728950e"})) << "Enter copies";
  navigator()->pop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !item("tvRowsPage"); }, 3000)) << "the page goes before its rows";
}

TEST_F(TvScreens, ATvOptionsDialogIs400WideAndItsCancelClosesWithNone) {
  open(875);
  auto model =
      makeDialogModel<OptionsDialogModel>(QStringLiteral("Mode"), QStringList{"Rule", "Global", "Direct"}, 1, true);
  Route* route = navigator()->pushDialog(QUrl(QStringLiteral("qrc:/Qirvo/Ui/qml/OptionsDialog.qml")),
                                         optionsDialogContent(*model).properties);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("tvOption1"); }, 3000));
  EXPECT_FALSE(shown("optionsList"));
  EXPECT_EQ(item("dialogContent")->width(), 400) << "at 1000 logical the TV box";
  ASSERT_TRUE(waitFocus("tvOption1")) << "the selected option takes focus";
  ASSERT_TRUE(test::waitForRoutesAtRest(*view));
  key(Qt::Key_Down);
  EXPECT_TRUE(waitFocus("tvOption2")) << "arrows move between the tiles";
  QQuickItem* cancel = item("dialogButton0");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(test::findItem(cancel, QStringLiteral("dialogButtonBackground"))->property("radius").toDouble(), 8)
      << "the TV button style";
  key(Qt::Key_Down);
  ASSERT_TRUE(waitFocus("dialogButton0"));
  key(Qt::Key_Space);
  const auto future = route->result();
  ASSERT_TRUE(QTest::qWaitFor([&] { return future.isReady(); }, 2000));
  ASSERT_TRUE(future.outcome()->hasValue());
  EXPECT_FALSE(future.outcome()->value().has_value()) << "Cancel is none";
}

TEST_F(TvScreens, TheBodyShowsTheErrorViewAndARetryTheEmptyView) {
  pluginService->fail = true;
  open(875);
  navigator()->pushPage(test::testQml("PluginsBodyPage.qml"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("installedPluginsError"); }, 3000));
  EXPECT_EQ(item("installedPluginsErrorTitle")->property("text").toString(), "加载失败");
  EXPECT_EQ(item("installedPluginsErrorMessage")->property("text").toString(), "plugin store unreadable");
  EXPECT_FALSE(shown("installedPluginsLoading"));

  pluginService->fail = false;
  QQuickItem* retry = item("installedPluginsRetry");
  const QPointF c = retry->mapToScene(QPointF(retry->width() / 2, retry->height() / 2));
  QTest::mouseClick(view.get(), Qt::LeftButton, {}, c.toPoint());
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("installedPluginsEmpty"); }, 3000)) << "nothing installed";
  EXPECT_EQ(item("emptyPlaceholderText")->property("text").toString(), "暂无已安装插件");
  EXPECT_FALSE(shown("installedPluginsError"));
  EXPECT_FALSE(shown("testPluginList"));
}

}  // namespace
}  // namespace qirvo::ui
