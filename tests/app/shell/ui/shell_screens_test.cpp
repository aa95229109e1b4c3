// The start-up screen and the crash page on the test display at logical 400
// and 800: everything they show lies inside the window, the late permission
// notice and card, the error panel and its two buttons included.
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include "app/shell/ui/crash_report.h"
#include "app/shell/ui/startup_gate.h"
#include "app/state/models/runtime_app_state.h"
#include "tests/app/ui/view/view_helpers.h"
#include "tests/support/fake_auth_state.h"
#include "tests/support/screenshot.h"

// Loads two QML screens from the resources with real models and measures named items against the
// window. Each width gets its own model, engine and window, so no layout or state carries over
// from 400 to 800. The start-up test first drives the runtime state until the notice, the card and
// the error panel are all due, and waits for the fades before measuring. The models are declared
// before the engine and the view, so they outlive the QML that holds pointers to them.
Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_L10nPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_ShellPlugin)

namespace qirvo::shell {
namespace {

// Shown, not empty, and inside the window's width.
void expectInside(QQuickItem* root, const char* name, int width) {
  // Looks the item up once without waiting, so the screen must be fully built before this is
  // called.
  QQuickItem* item = test::findItem(root, QString::fromLatin1(name));
  ASSERT_NE(item, nullptr) << name;
  EXPECT_TRUE(item->isVisible()) << name;
  // Mapped to the scene, so the offsets of all parent items count. The right edge has half a pixel
  // of slack: at 400, 400.5 still passes and 401 fails.
  const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  EXPECT_GT(box.width(), 0) << name;
  EXPECT_GE(box.left(), 0) << name;
  EXPECT_LE(box.right(), width + 0.5) << name;
}

TEST(ShellScreens, TheStartupScreenWithNoticeCardAndErrorPanelFitsAt400And800) {
  for (int width : {400, 800}) {
    SCOPED_TRACE(width);
    state::ProviderContainer container({state::runtimeAppStateProvider.overrideWith(
                                            [] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); }),
                                        test::authStateOverride(account::AuthState{})});
    StartupGateModel model;
    model.attach(container);
    auto& runtime = *container.readNotifier(state::runtimeAppStateProvider);
    // The order matters. The core step moves the bar to 0.80, so the permission step, at 0.55,
    // comes late and is shown as a notice with its card; in its normal place it would be a plain
    // step with no notice.
    runtime.setInitPhase(state::InitPhase::initializingCore);
    runtime.setInitPhase(state::InitPhase::requestingPermission);
    // One message serves two checks: the DNS recovery text brings up the retry and skip buttons,
    // and "no such file" selects a hint, so every item in the list below has something to show.
    runtime.setStartupErrorMessage(std::string("macOS DNS 残留恢复失败，启动已暂停: no such file"));

    QQmlEngine engine;
    ASSERT_NO_FATAL_FAILURE(test::prepareScreenEngine(engine));
    std::unique_ptr<QQuickView> view;
    ASSERT_NO_FATAL_FAILURE(test::loadScreen(engine, view, QUrl(QStringLiteral("qrc:/Qirvo/Shell/StartupScreen.qml")),
                                             {{QStringLiteral("model"), QVariant::fromValue(&model)}}));
    ASSERT_NO_FATAL_FAILURE(test::showScreen(*view, width, 900));
    QQuickItem* root = view->rootObject();
    // The cross-fades have ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return test::findItem(root, QStringLiteral("startupErrorPanel"))->opacity() == 1; }));
    for (const char* name : {"startupTitle", "startupProgressTrack", "startupStepText", "startupNotice",
                             "startupPermissionCard", "startupErrorPanel", "startupErrorHint", "startupRetryDns",
                             "startupSkipDns"})
      expectInside(root, name, width);
    // The two width caps matter mainly at 800, where the window leaves room to exceed them.
    EXPECT_LE(test::findItem(root, QStringLiteral("startupPermissionCard"))->width(), 360);
    EXPECT_LE(test::findItem(root, QStringLiteral("startupErrorPanel"))->width(), 560);
    test::saveScreenshot(view->grabWindow(), QStringLiteral("startup_screen_%1").arg(width));
  }
}

TEST(ShellScreens, TheCrashPageFitsAt400And800) {
  for (int width : {400, 800}) {
    SCOPED_TRACE(width);
    CrashRecord record;
    record.id = QStringLiteral("r1");
    record.error = QStringLiteral("boom");
    // Neither button is pressed in this test, so an empty callback is enough and no clipboard is
    // passed.
    CrashReportPageModel model(crashRecordReportText(record), [] {});
    QQmlEngine engine;
    ASSERT_NO_FATAL_FAILURE(test::prepareScreenEngine(engine));
    std::unique_ptr<QQuickView> view;
    ASSERT_NO_FATAL_FAILURE(test::loadScreen(engine, view, QUrl(QStringLiteral("qrc:/Qirvo/Shell/CrashReportPage.qml")),
                                             {{QStringLiteral("model"), QVariant::fromValue(&model)}}));
    ASSERT_NO_FATAL_FAILURE(test::showScreen(*view, width, 600));
    QQuickItem* root = view->rootObject();
    for (const char* name : {"crashReportText", "crashCopyButton", "crashContinueButton", "crashCopyIcon"})
      expectInside(root, name, width);
    QQuickItem* copy = test::findItem(root, QStringLiteral("crashCopyButton"));
    QQuickItem* next = test::findItem(root, QStringLiteral("crashContinueButton"));
    // Only the order of the two widths is checked, not an exact ratio.
    EXPECT_GT(next->width(), copy->width()) << "Continue takes two shares of the row";
    test::saveScreenshot(view->grabWindow(), QStringLiteral("crash_page_%1").arg(width));
  }
}

}  // namespace
}  // namespace qirvo::shell
