// The language page and the core error, port-in-use and update dialogs drawn
// under Xvfb over a real navigator, each opened the way the app opens it: the
// check mark and the flag, a choice stored in the config store, the report on
// the clipboard, one port dialog at a time, and the forced update dialog that
// nothing but the app's exit closes.
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include "app/core/supervision/core_error_dialogs.h"
#include "app/l10n/l10n_locale.h"
#include "app/l10n/messages.h"
#include "app/network/system_proxy/shell_proxy_export.h"
#include "app/screens/dialogs/core_error_dialog.h"
#include "app/screens/dialogs/language_page.h"
#include "app/services/deeplink/update_dialog.h"
#include "app/shell/container/container_start.h"
#include "app/state/async/fake_time.h"
#include "app/state/derived/view_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_bridge.h"
#include "app/state/stores/settings_providers.h"
#include "app/ui/format/color_scheme.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/navigator_context.h"
#include "app/ui/rows/diagnostic_id_row.h"
#include "tests/app/ui/view/view_helpers.h"
#include "tests/support/async_probe.h"
#include "tests/support/memory_config_store.h"
#include "tests/support/screenshot.h"

// Runs the language page and the dialogs in a real window, with a provider container, a QML engine
// and a navigator wired together by the fixture. A test opens a route, waits for its items by
// object name, lets the transitions end, then clicks and checks what reached the config store, the
// clipboard or the opener's pending result. A blank page lies at the bottom of the navigator, so
// depth 1 means everything opened is closed and depth 2 means one route is up. The plugin imports
// link the static QML modules in; without them the engine could not resolve those imports.
Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_L10nPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_ScreensPlugin)

namespace qirvo::screens {
namespace {

class RecordingClipboard : public network::Clipboard {
 public:
  void setText(const QString& text) override { texts.push_back(text); }
  std::vector<QString> texts;
};

class DialogsScreens : public testing::Test {
 protected:
  // The order matters: the container has to exist before the scope ties it to the engine, and the
  // scope before the host's QML is loaded. The blank page is pushed once the host is shown, and
  // the view context is made last from the same navigator.
  void SetUp() override {
    l10n::Messages::load(l10n::Locale(QStringLiteral("en")));
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        state::configStoreProvider.overrideWith(qirvo::test::memoryConfigStore()),
        ui::clipboardProvider.overrideWithValue(std::shared_ptr<network::Clipboard>(clipboard)),
        state::isMobileViewProvider.overrideWithValue(false),
        state::runtimeAppStateProvider.overrideWith([] {
          // The same size as the window shown below, so the state and the real view agree.
          state::AppState seed;
          seed.viewSize = {1000, 760};
          return std::make_shared<state::RuntimeAppState>(seed);
        })});
    ASSERT_NO_FATAL_FAILURE(qirvo::test::prepareScreenEngine(engine));
    new state::ProviderScope(*container, engine);
    ASSERT_NO_FATAL_FAILURE(qirvo::test::loadScreen(
        engine, view, QUrl::fromLocalFile(QStringLiteral(QIRVO_DIALOGS_TEST_QML "/DialogsHost.qml")),
        {{QStringLiteral("navigator"), QVariant::fromValue(&navigator)}}));
    ASSERT_NO_FATAL_FAILURE(qirvo::test::showScreen(*view, 1000, 760));
    navigator.pushPage(QUrl::fromLocalFile(QStringLiteral(QIRVO_DIALOGS_TEST_QML "/Blank.qml")));
    context = std::make_shared<ui::NavigatorViewContext>(&navigator);
  }
  // The loaded messages are shared by the whole process, and a test may leave Japanese behind, so
  // English is put back. The view goes first, so no live item sees that switch.
  void TearDown() override {
    view.reset();
    l10n::Messages::load(l10n::Locale(QStringLiteral("en")));
  }

  // Polls for up to 3 seconds, since a route's items may appear only after the event loop has run.
  // On a timeout it records a failure but still returns null, so callers assert before using the
  // result. Passing a dialog as the second argument keeps the search out of the routes beneath it.
  QQuickItem* find(const QString& name, QQuickItem* within = nullptr) {
    QQuickItem* item = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return (item = qirvo::test::findItem(within ? within : view->rootObject(), name)) != nullptr; }, 3000))
        << name.toStdString();
    return item;
  }
  // Looks once, without waiting or failing, which suits items already known to be there and checks
  // that something is absent.
  QQuickItem* now(const QString& name) { return qirvo::test::findItem(view->rootObject(), name); }
  // Also called for its wait alone: a click is aimed at an item's present position, which can
  // still be moving during a transition.
  QImage settled() {
    EXPECT_TRUE(qirvo::test::waitForRoutesAtRest(*view)) << "a route's transition did not end";
    return qirvo::test::stillFrame(*view);
  }
  // Presses the middle of the item, mapped to window coordinates. The assertion leaves only this
  // helper, so after a null target the calling test goes on with the failure recorded.
  void click(QQuickItem* target) {
    ASSERT_TRUE(target);
    QTest::mouseClick(view.get(), Qt::LeftButton, {},
                      target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
  }
  // Both counts must reach the depth: a route that has left one but is still held in the other
  // does not yet count as closed.
  bool closedTo(int depth) {
    return QTest::qWaitFor([&] { return navigator.depth() == depth && navigator.rowCount() == depth; }, 3000);
  }
  std::optional<std::string> storedLocale() { return container->read(state::appSettingProvider).locale; }
  // Writes past the page, straight to the config store, changing the locale in a copy of the
  // current settings so the other fields stay as they are.
  void store(std::optional<std::string> locale) {
    state::AppSettingProps s = container->read(state::appSettingProvider);
    s.locale = std::move(locale);
    container->readNotifier(state::configStoreProvider)->setAppSetting(s);
  }
  // Reads the colour from this engine's own scheme, the instance its items use; an invalid colour
  // comes back if there is none.
  QColor role(const char* name) {
    auto* scheme = engine.singletonInstance<ui::ColorScheme*>(qmlTypeId("Qirvo.Ui", 1, 0, "ColorScheme"));
    return scheme ? scheme->color(QString::fromLatin1(name)) : QColor();
  }
  // The rows whose check mark shows.
  QStringList marked() {
    // Names come out in the order of the list below. A missing row is skipped like an unmarked
    // one, so an empty result means something only once a row has been found.
    QStringList out;
    for (const char* locale : {"default", "en", "ja", "ru", "zh_CN"}) {
      QQuickItem* row = now(QStringLiteral("language-row-") + locale);
      QQuickItem* check = row ? qirvo::test::findItem(row, "languageCheck") : nullptr;
      if (check && check->isVisible()) out << QString::fromLatin1(locale);
    }
    return out;
  }

  std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
  std::unique_ptr<state::ProviderContainer> container;
  ui::Navigator navigator;
  // Members are destroyed in reverse order, so the view goes before the engine, and the engine
  // before the navigator and the container it was given.
  QQmlEngine engine;
  std::unique_ptr<QQuickView> view;
  ui::ViewContextPtr context;
  async::FakeTime time;
};

TEST_F(DialogsScreens, TheLanguagePageMarksTheStoredLocaleAndAChoiceSwitchesTheTexts) {
  shell::bindStoredLanguage(*container);  // the root's watch on the stored locale
  ASSERT_TRUE(openLanguagePage(&navigator));
  QQuickItem* frame = find("framedPage");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->property("title").toString(), "Language");
  ASSERT_TRUE(find("language-row-zh_CN"));
  // The frame is dropped here; only the end of the transition is needed.
  settled();
  EXPECT_EQ(marked(), QStringList{"default"}) << "a new installation follows the system";
  QQuickItem* ja = now("language-row-ja");
  EXPECT_EQ(qirvo::test::findItem(ja, "languageFlag")->property("text").toString(), "🇯🇵");
  EXPECT_EQ(qirvo::test::findItem(now("language-row-default"), "languageFlag")->property("text").toString(), "🌐");
  EXPECT_EQ(qirvo::test::findItem(now("language-row-default"), "languageCheck")->property("color").value<QColor>(),
            role("primary"));
  qirvo::test::saveScreenshot(settled(), "language_page_default");

  click(ja);
  ASSERT_TRUE(closedTo(1)) << "the choice closes the page";
  EXPECT_EQ(storedLocale(), "ja");
  EXPECT_EQ(l10n::Messages().language(), "言語") << "texts switch at once";

  // The page is opened afresh, so the title and the mark come from the stored choice and not from
  // the page that was clicked.
  ASSERT_TRUE(openLanguagePage(&navigator));
  ASSERT_TRUE(find("language-row-ja"));
  EXPECT_EQ(find("framedPage")->property("title").toString(), "言語");
  settled();
  EXPECT_EQ(marked(), QStringList{"ja"});
  qirvo::test::saveScreenshot(settled(), "language_page_ja");
}

TEST_F(DialogsScreens, TheMarkedRowWritesNothingAndAnUnlistedLocaleMarksNone) {
  store("ja");
  int writes = 0;
  // Registered after the first store(), so that write is not counted and the expected total is 0.
  auto sub = container->listen(state::appSettingProvider,
                               [&](const state::AppSettingProps*, const state::AppSettingProps&) { ++writes; });
  ASSERT_TRUE(openLanguagePage(&navigator));
  ASSERT_TRUE(find("language-row-ja"));
  settled();
  click(now("language-row-ja"));
  ASSERT_TRUE(closedTo(1));
  EXPECT_EQ(writes, 0);

  // No row bears this name. The rows match the whole locale, so "en_US" does not mark "en".
  store("en_US");
  ASSERT_TRUE(openLanguagePage(&navigator));
  ASSERT_TRUE(find("language-row-en"));
  settled();
  EXPECT_EQ(marked(), QStringList{});
  // Other settings changing meanwhile are kept: the write copies the record of the moment.
  state::AppSettingProps other = container->read(state::appSettingProvider);
  // Changed while the page is open: had the page kept the settings from when it opened, the click
  // would put the old value back.
  other.autoLaunch = !other.autoLaunch;
  container->readNotifier(state::configStoreProvider)->setAppSetting(other);
  click(now("language-row-default"));
  ASSERT_TRUE(closedTo(1));
  // The system choice is stored as no locale at all, not as the text "default".
  EXPECT_EQ(storedLocale(), std::nullopt);
  EXPECT_EQ(container->read(state::appSettingProvider).autoLaunch, other.autoLaunch);
}

TEST_F(DialogsScreens, TheCoreErrorDialogCopiesTheExactReport) {
  // The clock and the version line are supplied here, so the expected report can be put together
  // from the same values.
  core::CoreErrorDialogs dialogs({.container = container.get(),
                                  .clock = &time,
                                  .versionLine = [] { return QStringLiteral("0.17.5 | release | macos-amd64"); }});
  // The details come before the message in this call: "exit status 2" ends up under Detailed Info
  // and "core stopped" on top. The probe holds the pending call, which finishes only when the
  // dialog is closed.
  auto shown = qirvo::test::startProbe(dialogs.showCoreErrorDialog(context, "exit status 2", "core stopped",
                                                                   QStringLiteral("another tool holds the port")));
  QQuickItem* dialog = find("coreErrorDialog");
  ASSERT_TRUE(dialog);
  settled();
  EXPECT_EQ(find("dialogTitle", dialog)->property("text").toString(), "Core Error");
  EXPECT_EQ(find("dialogContent", dialog)->width(), 560);
  EXPECT_EQ(find("coreErrorText", dialog)->property("text").toString(),
            "core stopped\n\nDetailed Info:\nexit status 2");
  EXPECT_EQ(find("coreErrorText", dialog)->property("textFormat").toInt(), int(Qt::PlainText));
  EXPECT_TRUE(find("coreErrorUserMessage", dialog)->isVisible());
  qirvo::test::saveScreenshot(settled(), "core_error_dialog");

  click(find("dialogButton0", dialog));  // Copy
  ASSERT_EQ(clipboard->texts.size(), 1u);
  EXPECT_EQ(clipboard->texts[0],
            coreErrorReportText({.message = "core stopped",
                                 .details = "exit status 2",
                                 .appVersion = "0.17.5 | release | macos-amd64",
                                 .time = QDateTime::fromMSecsSinceEpoch(time.currentMSecsSinceEpoch()).toLocalTime()}));
  EXPECT_EQ(navigator.depth(), 2) << "Copy leaves it open";
  click(find("dialogButton1", dialog));  // Acknowledged
  ASSERT_TRUE(closedTo(1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown.done(); }));
}

TEST_F(DialogsScreens, OnePortDialogAtATimeNamingThePort) {
  core::CoreErrorDialogs dialogs({.container = container.get()});
  const QString line = QStringLiteral("listen tcp [::1]:7890: bind: address already in use");
  auto first = qirvo::test::startProbe(dialogs.showPortInUseDialog(context, line));
  QQuickItem* dialog = find("portInUseDialog");
  ASSERT_TRUE(dialog);
  settled();
  EXPECT_EQ(find("portInUseMessage", dialog)->property("text").toString(),
            "Detected that port 7890 is in use by another process, possibly another proxy tool.");
  EXPECT_EQ(find("dialogContent", dialog)->width(), 420);
  EXPECT_EQ(find("dialogButton0", dialog)->property("text").toString(), "Got it");
  qirvo::test::saveScreenshot(settled(), "port_in_use_dialog");

  // The second call finishes at once instead of waiting for the first dialog, and the depth stays
  // at 2, so nothing was stacked or queued.
  auto second = qirvo::test::startProbe(dialogs.showPortInUseDialog(context, line));
  EXPECT_TRUE(second.done()) << "dropped while one is open";
  EXPECT_EQ(navigator.depth(), 2);

  // A tap outside is enough to close this dialog, and the first call then completes too.
  navigator.top()->barrierTapped();
  ASSERT_TRUE(closedTo(1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.done(); }));
}

TEST_F(DialogsScreens, TheForcedUpdateDialogHasNoWayOutButUpdateNowRunsInPlace) {
  state::UpdateInfo info;
  info.hasUpdate = true;
  info.latestVersion = "2.0.0";
  // The tags are there on purpose: the notes must show them as typed, not as bold text.
  info.releaseNotes = "<b>Faster</b> start\n- fixes";
  for (const bool forced : {true, false}) {
    SCOPED_TRACE(forced);
    // As the opener builds it: the model's properties beside its controller.
    const services::UpdateDialogModel model = services::UpdateDialogModel::of(info, forced);
    int inPlace = 0;
    // The properties carry only a raw pointer to the controller, so this one has to live until the
    // dialog has closed at the end of the round.
    auto controller = std::make_shared<services::UpdateDialogController>(forced, [&] { ++inPlace; });
    QVariantMap properties = model.toProperties();
    properties.insert(QStringLiteral("controller"), QVariant::fromValue<QObject*>(controller.get()));
    auto shown = qirvo::test::startProbe(ui::showAppDialog(*context, {ui::DialogKey::update, properties}, model.route));
    QQuickItem* dialog = find("updateDialog");
    ASSERT_TRUE(dialog);
    settled();
    EXPECT_EQ(find("releaseNotes", dialog)->property("text").toString(), "<b>Faster</b> start\n- fixes");
    EXPECT_EQ(find("releaseNotes", dialog)->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_TRUE(find("releaseNotesBox", dialog)->isVisible());
    qirvo::test::saveScreenshot(settled(), forced ? "update_dialog_forced" : "update_dialog");

    if (forced) {
      EXPECT_FALSE(now("dialogButton1")) << "no Cancel";
      // maybePop() asks the route first and reports the refusal, unlike the pop() further down,
      // which closes it regardless.
      EXPECT_FALSE(navigator.maybePop()) << "Escape and back refused";
      navigator.top()->barrierTapped();
      click(find("dialogButton0", dialog));  // Update Now
      // There is no change to wait for when a dialog should stay, so the event loop gets a fixed
      // while in which a wrong close would show.
      QTest::qWait(50);
      EXPECT_EQ(inPlace, 1);
      EXPECT_EQ(navigator.depth(), 2) << "it stays open";
      navigator.pop();  // the app's own way out, for the next round
    } else {
      EXPECT_EQ(find("dialogButton0", dialog)->property("text").toString(), "Cancel");
      // Cancel takes index 0 here, which moves Update Now to 1; in the forced round it was button
      // 0.
      click(find("dialogButton1", dialog));  // Update Now closes with its id
    }
    ASSERT_TRUE(closedTo(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.done(); }));
    // Only this round closes through a button, so only here is there a result to read; it is
    // checked for presence before it is dereferenced.
    if (!forced) {
      ASSERT_TRUE(shown.value());
      EXPECT_EQ(shown.value()->toString(), "updateNow");
    }
  }
}

}  // namespace
}  // namespace qirvo::screens
