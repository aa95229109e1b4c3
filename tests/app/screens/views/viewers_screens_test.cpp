// The connections and log viewers as drawn under Xvfb, at a narrow and a wide
// window: the Requests list keeps its place while polls update it, a long
// history builds only the delegates in view, and an error line is drawn in the
// scheme's error colour.
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <memory>

#include "app/shell/logging/memory_log_output.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/ports/late_frame_scheduler.h"
#include "tests/app/screens/connections/connections_rig.h"
#include "tests/app/ui/view/view_helpers.h"
#include "tests/support/fake_frame_scheduler.h"
#include "tests/support/screenshot.h"

Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_L10nPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_ScreensPlugin)

namespace qirvo::screens::test {
namespace {

// The ids depend on i alone, so a later poll updates the same connections instead of adding new
// ones. Only the two counters grow: for i = 2 and grown = 3 they are 32 and 302.
std::string connectionsText(int count, std::int64_t grown) {
  std::vector<Json> list;
  for (int i = 0; i < count; ++i)
    list.push_back(connectionJson("c" + std::to_string(i), 10 * grown + i, 100 * grown + i,
                                  "2024-01-01T00:00:00Z", "host" + std::to_string(i) + ".test"));
  return snapshotText(list);
}

// Delegates the list has made (shown or pooled for reuse) with the prefix.
int delegates(QQuickItem* list, const QString& prefix) {
  int n = 0;
  const auto* content = qvariant_cast<QQuickItem*>(list->property("contentItem"));
  for (QQuickItem* child : content->childItems())
    if (child->objectName().startsWith(prefix) && child->isVisible()) ++n;
  return n;
}

// The parameter is the window's width. It also goes into the seeded app state, so the layout and
// the real window agree on it.
class ViewerScreens : public testing::TestWithParam<int> {
 protected:
  void open(const char* page, int height = 700) {
    qirvo::test::prepareScreenEngine(engine);
    new state::ProviderScope(*rig.container, engine);
    // Bound before the page loads, so work it schedules goes to the fake. The empty deleter is
    // needed because `frames` is a member: the shared pointer must not free it.
    rig.container->read(ui::uiFrameSchedulerProvider)
        ->bind(std::shared_ptr<shell::FrameScheduler>(&frames, [](shell::FrameScheduler*) {}));
    qirvo::test::loadScreen(engine, view, QUrl(QStringLiteral("qrc:/Qirvo/Screens/") + page), {});
    // A fatal failure in loadScreen() only leaves that function; without this return a view that
    // was never made would be dereferenced. Callers check again for the same reason.
    if (HasFatalFailure()) return;
    qirvo::test::showScreen(*view, GetParam(), height);
  }
  QObject* model() { return qvariant_cast<QObject*>(view->rootObject()->property("model")); }
  QQuickItem* item(const char* name) { return qirvo::test::findItem(view->rootObject(), QString::fromLatin1(name)); }
  void poll() {
    rig.tick();
    QTest::qWait(0);
  }

  // Static, because it is called while the members are still being initialised.
  static state::AppState seed(int width) {
    state::AppState s;
    s.viewSize = {static_cast<double>(width), 700};
    return s;
  }
  ConnectionsRig rig{{state::runtimeAppStateProvider.overrideWith(
      [s = seed(GetParam())] { return std::make_shared<state::RuntimeAppState>(s); })}};
  qirvo::test::FakeFrameScheduler frames;
  QQmlEngine engine;
  std::unique_ptr<QQuickView> view;
};

TEST_P(ViewerScreens, RequestsKeepTheirPlaceOverPolls) {
  // The reply is in place before the page opens, so the first poll already brings all 90
  // connections.
  rig.reply = connectionsText(90, 0);
  open("ConnectionsPage.qml");
  ASSERT_FALSE(HasFatalFailure());
  rig.settle();
  // setProperty() returns true only for a declared property, so a renamed one fails here and not
  // as a missing list later.
  ASSERT_TRUE(model()->setProperty("tabIndex", 1));
  QQuickItem* list = item("requestsList");
  ASSERT_TRUE(list);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->property("count").toInt() == 90 && list->isVisible(); }));
  QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 50), Q_ARG(int, 1 /* ListView.Beginning */));
  qirvo::test::stillFrame(*view);
  const double y = list->property("contentY").toDouble();
  ASSERT_GT(y, 0);
  // Every poll changes each row's counters: for c50 they go from 50 and 50 to 60 and 150, then 70
  // and 250. The position is compared exactly, since even a small shift would be a jump for the
  // reader.
  for (int i = 1; i <= 3; ++i) {
    rig.reply = connectionsText(90, i);
    poll();
    qirvo::test::stillFrame(*view);
    EXPECT_EQ(list->property("contentY").toDouble(), y) << "poll " << i;
  }
  EXPECT_TRUE(qirvo::test::findItem(list, "requestRow:c50")) << "row 50 still in view";
}

// The history must hold all 2000 entries while the number of row items stays bound to the list's
// height.
TEST_P(ViewerScreens, ALongHistoryBuildsOnlyTheRowsInView) {
  rig.reply = connectionsText(2000, 0);
  open("ConnectionsPage.qml");
  ASSERT_FALSE(HasFatalFailure());
  rig.settle();
  ASSERT_EQ(rig.history().size(), 2000u);
  ASSERT_TRUE(model()->setProperty("tabIndex", 1));
  QQuickItem* list = item("requestsList");
  ASSERT_TRUE(list);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->property("count").toInt() > 0 && list->isVisible(); }));
  qirvo::test::stillFrame(*view);
  // Rows are 56 high (76 with a chain); the list shows height / 56 of them,
  // and builds a few more at each end.
  const int inView = static_cast<int>(list->height() / 56) + 1;
  const int built = delegates(list, QStringLiteral("requestRow:"));
  EXPECT_GE(built, inView - 2);
  EXPECT_LE(built, inView + 6) << "of " << list->property("count").toInt() << " rows on the page";
}

TEST_P(ViewerScreens, AnErrorLineIsDrawnInTheErrorColour) {
  open("LogsPage.qml", 400);
  ASSERT_FALSE(HasFatalFailure());
  QQuickItem* list = item("logLines");
  ASSERT_TRUE(list);
  // The record's level is info and only its text says ERROR, so the colour has to come from the
  // text. It is written after the page has opened and must therefore arrive live.
  shell::viewerLogBuffer().write(shell::LogRecord::make(shell::AppLogLevel::info,
                                                        QStringLiteral("[ERROR] boom in an info message"), QString(),
                                                        std::chrono::system_clock::now()));
  // The page follows the end: the new line comes into view at the bottom.
  const auto* content = qvariant_cast<QQuickItem*>(list->property("contentItem"));
  // Cleared and searched again in each poll, as the list may reuse its delegates for other lines.
  // Ending a fake frame every time lets work that waits for a frame go on.
  QQuickItem* line = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    frames.endFrame();
    line = nullptr;
    for (QQuickItem* child : content->childItems())
      if (child->isVisible() && child->property("text").toString().contains(QStringLiteral("boom in an info message")))
        line = child;
    if (!line) return false;
    // Measured in the list's own coordinates: both edges must lie inside the viewport, or the
    // picture would hold only part of the line.
    const QRectF at = line->mapRectToItem(list, QRectF(0, 0, line->width(), line->height()));
    return at.top() >= 0 && at.bottom() <= list->height() + 0.5;
  })) << "the new line scrolled into view; rows: " << list->property("count").toInt();
  const QColor error = line->property("color").value<QColor>();
  QImage shot = qirvo::test::stillFrame(*view);
  qirvo::test::KeepOnFailure keep(shot, QStringLiteral("logs_error_line_%1").arg(GetParam()));
  // Scene units become image pixels through the ratio: at 2, a line at y 350 with height 20 is cut
  // out at 700 with height 40. The width is capped because a long line can reach beyond the list.
  const qreal dpr = shot.devicePixelRatio();
  const QRectF r = line->mapRectToScene(QRectF(0, 0, std::min(line->width(), list->width()), line->height()));
  const QImage band = shot.copy(QRectF(r.topLeft() * dpr, r.size() * dpr).toRect());
  // Makes sure the colour is a clear red before the picture is searched for it; a neutral text
  // colour would otherwise be found just as easily.
  EXPECT_GT(error.red(), error.green() + 60) << "the scheme's error colour is red: " << error.name().toStdString();
  EXPECT_GT(qirvo::test::findColor(band, error, 40).count, 20)
      << "the line's glyphs are drawn in it; band " << band.width() << "x" << band.height();
}

// The generator names the runs w400 and w1000, as a test name may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Widths, ViewerScreens, testing::Values(400, 1000),
                         [](const testing::TestParamInfo<int>& p) { return "w" + std::to_string(p.param); });

}  // namespace
}  // namespace qirvo::screens::test
