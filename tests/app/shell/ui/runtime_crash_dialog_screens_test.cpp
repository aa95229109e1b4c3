// The runtime crash dialog drawn under Xvfb over a real navigator at logical
// 400 and 800, opened the way the app opens it: the hint and the report in
// JetBrains Mono inside the window, Copy putting the report on the clipboard,
// Escape and a tap outside keeping it, and Confirm acknowledging the record.
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include "app/l10n/l10n_locale.h"
#include "app/l10n/messages.h"
#include "app/network/system_proxy/shell_proxy_export.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/ui/crash_report.h"
#include "app/shell/ui/runtime_crash_dialog.h"
#include "app/state/models/runtime_app_state.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/navigator_context.h"
#include "app/ui/ports/user_interface_context.h"
#include "tests/app/ui/view/view_helpers.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_ui.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_dir.h"

// Takes a crash from recording to acknowledgement through real objects: a CrashManager with a
// temporary log directory, a provider container that hands out the manager and a navigator handle,
// and a QML host window that shows the navigator. SetUp builds them in dependency order and pushes
// a blank page, so the dialog's route becomes the second one. The test records an error, shows it,
// and reads the outcome from the navigator's depth, the recorded clipboard texts and the stored
// record.
Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_L10nPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_ShellPlugin)

namespace qirvo::shell {
namespace {

// Keeps the texts in call order, so comparing the whole list catches a second copy as well as a
// wrong one.
class RecordingClipboard : public network::Clipboard {
 public:
  QStringList texts;
  void setText(const QString& text) override { texts << text; }
};

class RuntimeCrashScreens : public testing::TestWithParam<int> {
 protected:
  // The parameter is the window's width. A fatal failure inside a helper returns only from that
  // helper, so each call is wrapped to stop SetUp as well; the manager exists by then, which
  // TearDown relies on.
  void SetUp() override {
    l10n::Messages::load(l10n::Locale(QStringLiteral("en")));
    CrashManagerOptions o;
    o.crashLogDirectory = QString::fromStdString(dir.str());
    o.appVersion = QStringLiteral("0.17.5");
    o.installHooks = false;
    crash = std::make_shared<CrashManager>(std::move(o));
    crash->init();
    handle->current = std::make_shared<ui::NavigatorViewContext>(&navigator);
    // The container shares the fixture's own manager, which is why the test can see through crash
    // what the dialog acknowledged.
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        ui::uiContextProvider.overrideWithValue(ui::UiContext{handle, nullptr, {}}),
        crashManagerProvider.overrideWithValue(crash),
        state::runtimeAppStateProvider.overrideWith(
            [] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); })});
    dialog = std::make_unique<ShellRuntimeCrashDialog>(*container, [] { return true; }, nullptr, clipboard);
    ASSERT_NO_FATAL_FAILURE(test::prepareScreenEngine(engine));
    ASSERT_NO_FATAL_FAILURE(test::loadScreen(
        engine, view, QUrl::fromLocalFile(QStringLiteral(QIRVO_SHELL_TEST_QML "/NavigatorHost.qml")),
        {{QStringLiteral("navigator"), QVariant::fromValue(&navigator)}}));
    ASSERT_NO_FATAL_FAILURE(test::showScreen(*view, GetParam(), 720));
    navigator.pushPage(QUrl::fromLocalFile(QStringLiteral(QIRVO_SHELL_TEST_QML "/Blank.qml")));
  }
  // Takes things down in reverse: the window, the dialog built on the container, the container,
  // and last the manager that the container's override shares.
  void TearDown() override {
    view.reset();
    dialog.reset();
    container.reset();
    crash->dispose();
  }

  // Searches the whole scene unless given a subtree, polling for up to three seconds because items
  // can appear late. A timeout is a non-fatal failure and returns null, so callers must still
  // check the result.
  QQuickItem* find(const QString& name, QQuickItem* within = nullptr) {
    QQuickItem* item = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return (item = test::findItem(within ? within : view->rootObject(), name)) != nullptr; }, 3000))
        << name.toStdString();
    return item;
  }
  // Waits for route transitions first, so that geometry and clicks are not taken from a dialog
  // still moving.
  QImage settled() {
    EXPECT_TRUE(test::waitForRoutesAtRest(*view)) << "a route's transition did not end";
    return test::stillFrame(*view);
  }
  // Clicks the item's centre in scene coordinates: a 100 by 40 button at (50, 600) is hit at (100,
  // 620).
  void click(QQuickItem* target) {
    ASSERT_TRUE(target);
    QTest::mouseClick(view.get(), Qt::LeftButton, {},
                      target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
  }
  // Shown, not empty, and inside the window.
  void expectInside(QQuickItem* item, const char* name) {
    ASSERT_TRUE(item) << name;
    EXPECT_TRUE(item->isVisible()) << name;
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    EXPECT_GT(box.width(), 0) << name;
    EXPECT_GT(box.height(), 0) << name;
    // Half a pixel of slack absorbs fractional layout: in a 400 wide window a right edge at 400.4
    // passes and one at 400.6 fails.
    EXPECT_GE(box.left(), -0.5) << name;
    EXPECT_LE(box.right(), view->width() + 0.5) << name;
    EXPECT_GE(box.top(), -0.5) << name;
    EXPECT_LE(box.bottom(), view->height() + 0.5) << name;
  }

  test::TempDir dir{"crashdialogshots"};
  std::shared_ptr<CrashManager> crash;
  std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
  std::shared_ptr<test::FakeNavigatorHandle> handle = std::make_shared<test::FakeNavigatorHandle>();
  ui::Navigator navigator;
  std::unique_ptr<state::ProviderContainer> container;
  std::unique_ptr<ShellRuntimeCrashDialog> dialog;
  QQmlEngine engine;
  std::unique_ptr<QQuickView> view;
};

TEST_P(RuntimeCrashScreens, FitsTheWindowCopiesTheReportAndOnlyConfirmClosesIt) {
  const int width = GetParam();
  crash->recordError(QStringLiteral("subscription refresh failed"), QStringLiteral("Zone"),
                     QStringLiteral("#0 refresh()\n#1 main()"), QStringLiteral("subscription refresh"));
  const std::optional<CrashRecord> record = crash->readPendingCrash();
  ASSERT_TRUE(record);
  // The probe lets the test go on while the dialog's task is still waiting for an answer.
  auto shown = test::startProbe(dialog->showRuntimeCrashDialog(*record));
  QQuickItem* box = find("runtimeCrashDialog");
  ASSERT_TRUE(box);
  QImage shot = settled();
  test::KeepOnFailure keep(shot, QStringLiteral("runtime_crash_dialog_%1_failed").arg(width));
  EXPECT_EQ(find("dialogTitle", box)->property("text").toString(), "Crash Log Detected");
  QQuickItem* report = find("runtimeCrashReport", box);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->property("text").toString(), crashRecordReportText(*record));
  EXPECT_EQ(report->property("font").value<QFont>().family(), "JetBrainsMono");
  for (const char* name : {"runtimeCrashHint", "dialogButton0", "dialogButton1"})
    expectInside(find(QString::fromLatin1(name), box), name);
  expectInside(box, "runtimeCrashDialog");
  QQuickItem* content = find("dialogContent", box);
  expectInside(content, "dialogContent");
  // This cap matters only at 800; at 400 the window check above is already tighter.
  EXPECT_LE(content->width(), 560);
  test::saveScreenshot(shot, QStringLiteral("runtime_crash_dialog_%1").arg(width));

  click(find("dialogButton0", box));  // Copy
  EXPECT_EQ(clipboard->texts, QStringList{crashRecordReportText(*record)});
  QTest::keyClick(view.get(), Qt::Key_Escape);
  // The top route is told of the tap directly, and settled() then gives any wrongly started
  // closing transition time to end before the depth is read.
  navigator.top()->barrierTapped();
  settled();
  EXPECT_EQ(navigator.depth(), 2) << "Copy, Escape and a tap outside leave it open";
  ASSERT_TRUE(crash->readPendingCrash());
  EXPECT_FALSE(crash->readPendingCrash()->isAcknowledged());

  click(find("dialogButton1", box));  // Confirm
  // Waits for both the popped route and the finished task, so the record is read after the
  // dialog's work is over. Acknowledging marks the record and leaves it readable.
  ASSERT_TRUE(QTest::qWaitFor([&] { return navigator.depth() == 1 && shown.done(); }, 3000));
  ASSERT_TRUE(crash->readPendingCrash());
  EXPECT_TRUE(crash->readPendingCrash()->isAcknowledged());
}

INSTANTIATE_TEST_SUITE_P(Widths, RuntimeCrashScreens, testing::Values(400, 800));

}  // namespace
}  // namespace qirvo::shell
