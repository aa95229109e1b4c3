/*
 * Puts a settings page into a live window and lets a test drive it with mouse and key events.
 * show() must run first: it builds the container, loads the host scene, takes the navigator from
 * it and pushes a blank page, so a page opened next sits at depth 2. The lookups then poll the
 * item tree while events run, and the store helpers reach the same container the page reads.
 * Routes and items arrive late, so a test waits with depthIs() or settled() before it relies on
 * positions.
 */
#pragma once
// The settings pages drawn under Xvfb: a real root container over the memory
// settings store (recording toggles, a repair the test answers), the root's
// navigator on its key with the message overlay, and the pages opened the way
// their rows open them.
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <memory>

#include "app/l10n/l10n_locale.h"
#include "app/l10n/messages.h"
#include "app/screens/settings/advanced_settings.h"
#include "app/screens/settings/application_settings.h"
#include "app/screens/settings/settings_home.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/state/derived/view_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_bridge.h"
#include "app/state/stores/settings_providers.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/ports/user_interface_context.h"
#include "app/ui/rows/list_item.h"
#include "tests/app/screens/settings/settings_rig.h"
#include "tests/app/ui/view/view_helpers.h"
#include "tests/support/screenshot.h"

namespace qirvo::test {

class SettingsScreens : public testing::Test {
 protected:
  // The window's size; the layout reads it as its logical size.
  void show(int width, int height) {
    l10n::Messages::load(l10n::Locale(QStringLiteral("en")));
    state::AppState seed;
    seed.viewSize = {static_cast<double>(width), static_cast<double>(height)};
    // The lambda holds its own copy of seed, because the override may run after show() has
    // returned. The fixture keeps a share of actions, so a test can still reach the object the
    // page was given.
    container = fixture.make(
        false,
        {state::runtimeAppStateProvider.overrideWith([seed] { return std::make_shared<state::RuntimeAppState>(seed); }),
         screens::settingsActionsProvider.overrideWithValue(std::shared_ptr<screens::SettingsActions>(actions)),
         screens::secureStorageRepairProvider.overrideWithValue(
             screens::SecureStorageRepair([]() -> QCoro::Task<bool> { co_return true; }))});
    // A fatal failure inside a helper only leaves that helper; this wrapper makes show() stop as
    // well, and callers wrap show() for the same reason.
    ASSERT_NO_FATAL_FAILURE(prepareScreenEngine(engine));
    new state::ProviderScope(*container, engine);
    ASSERT_NO_FATAL_FAILURE(loadScreen(
        engine, view, QUrl::fromLocalFile(QStringLiteral(QIRVO_SETTINGS_TEST_QML "/SettingsHost.qml")),
        {{QStringLiteral("navigatorKey"), QVariant::fromValue(container->read(ui::navigatorKeyProvider).get())}}));
    ASSERT_NO_FATAL_FAILURE(showScreen(*view, width, height));
    // The root view marks this after its first frame.
    container->readNotifier(ui::navigatorAttachedProvider)->markAttached();
    navigator = view->rootObject()->property("navigator").value<ui::Navigator*>();
    ASSERT_TRUE(navigator);
    navigator->pushPage(QUrl::fromLocalFile(QStringLiteral(QIRVO_SETTINGS_TEST_QML "/Blank.qml")));
  }
  void TearDown() override {
    // The items go first, since their bindings may still read the container. The engine is a plain
    // member and outlives both.
    view.reset();
    container.reset();
  }

  // A page as its row opens it: framed, over the current page, with the
  // frame's bar actions.
  void open(const char* url, const QString& title, std::vector<ui::PageBarAction> actions = {},
            const QVariantMap& properties = {}) {
    ui::RowEnvironment env;
    env.navigator = navigator;
    env.mobile = container->read(state::isMobileViewProvider);
    ASSERT_TRUE(ui::openRowPage(ui::OpenDelegate{.page = QUrl(QString::fromLatin1(url)),
                                                 .properties = properties,
                                                 .title = title,
                                                 .framed = true,
                                                 .actions = std::move(actions)},
                                env));
  }

  // Walks the tree again until the item exists, for up to 3 s. A miss is a non-fatal failure and
  // returns null, so callers assert before using the pointer. A null `within` means the whole
  // window.
  QQuickItem* find(const QString& name, QQuickItem* within = nullptr) {
    QQuickItem* item = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return (item = findItem(within ? within : view->rootObject(), name)) != nullptr; }, 3000))
        << name.toStdString();
    return item;
  }
  // One look without waiting or failing, for items whose absence is the point.
  QQuickItem* now(const QString& name) { return findItem(view->rootObject(), name); }
  bool shown(const QString& name) {
    QQuickItem* item = now(name);
    return item && item->isVisible();
  }
  QImage settled() {
    EXPECT_TRUE(waitForRoutesAtRest(*view)) << "a route's transition did not end";
    return stillFrame(*view);
  }
  // The event goes to the window at the target's centre, so an item lying over that point takes
  // the click.
  void click(QQuickItem* target) {
    ASSERT_TRUE(target);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(target));
  }
  QPoint centre(QQuickItem* target) {
    return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
  }
  // Both counts must agree in one poll, so a push or pop that has reached only one of them does
  // not pass.
  bool depthIs(int depth) {
    return QTest::qWaitFor([&] { return navigator->depth() == depth && navigator->rowCount() == depth; }, 3000);
  }
  // The settings list of the top page and its model.
  QQuickItem* rowList() { return find(QStringLiteral("settingsRowList")); }
  template <class M>
  M* rowsModel() {
    // Null when the list is missing or its rows are of another model type.
    QQuickItem* list = rowList();
    return list ? qobject_cast<M*>(list->property("rows").value<QObject*>()) : nullptr;
  }
  void setRemote(bool enabled, const std::string& url) {
    // Starts from the current state and replaces two fields, so the rest of the remote config
    // survives.
    auto store = container->readNotifier(services::remoteConfigStateStoreProvider);
    store->publish(container->read(services::remoteConfigStateStoreProvider)
                       .with(&state::RemoteConfigState::assetUpdateEnabled, enabled,
                             &state::RemoteConfigState::assetUpdateManifestUrl, url));
  }
  state::Config config() { return container->read(state::configStoreProvider); }
  state::ConfigStore& store() { return *container->readNotifier(state::configStoreProvider); }

  ContainerFixture fixture;
  std::shared_ptr<RecordingSettingsActions> actions = std::make_shared<RecordingSettingsActions>();
  std::unique_ptr<state::ProviderContainer> container;
  QQmlEngine engine;
  std::unique_ptr<QQuickView> view;
  ui::Navigator* navigator = nullptr;
};

}  // namespace qirvo::test
