// List rows as drawn under Xvfb: a switch row flipped by a tap on the row and
// by the switch, each once; a row without an action ignores taps and keys and
// keeps the default cursor; a row with one takes the activation keys.
#include <QPointer>
#include <QQmlEngine>
#include <QSet>
#include <QSignalSpy>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <map>

#include "app/ui/quick_setup.h"
#include "app/ui/rows/list_item.h"
#include "app/ui/sheets/sheet_container.h"
#include "tests/app/ui/view/view_helpers.h"
#include "tests/support/screenshot.h"

Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)

namespace qirvo::ui {
namespace {

using test::testQml;

// Shows one list with each kind of row the tests need. The callbacks only record their calls and
// change nothing in the model, so a test can compare the exact calls and see which state the rows
// show by themselves.
class RowScreens : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(test::prepareScreenEngine(engine));
    taps = 0;
    // A row's place in this list gives its object name: listItem_0 is the plain row, listItem_1
    // the one with a tap, listItem_2 the switch and listItem_3 to listItem_5 the radios. Inserting
    // a row shifts the names the tests look up.
    std::vector<ListItem> items;
    items.push_back({.title = "Plain, no action"});
    items.push_back({.title = "Tap me", .onTap = [this] { ++taps; }});
    items.push_back({.title = "Allow LAN",
                     .subtitle = "<b>other devices</b>",
                     .delegate = SwitchDelegate{false, [this](bool v) { flips.push_back(v); }}});
    // The one row with its own padding, 40 at the start; the other radio rows use the default,
    // which the tests expect to be 16.
    items.push_back({.title = "Radio one",
                     .delegate = RadioDelegate{QVariant(1), [this] { radioTaps.push_back(1); }},
                     .padding = {40, 0, 16, 0}});
    items.push_back({.title = "Radio two", .delegate = RadioDelegate{QVariant(2), [this] { radioTaps.push_back(2); }}});
    items.push_back({.title = "Radio three",
                     .trailing = "note",
                     .delegate = RadioDelegate{QVariant(3), [this] { radioTaps.push_back(3); }}});
    rows.setRows(std::move(items), {});
    ASSERT_NO_FATAL_FAILURE(
        test::loadScreen(engine, view, testQml("RowsHost.qml"), {{QStringLiteral("rows"), QVariant::fromValue(&rows)}}));
    ASSERT_NO_FATAL_FAILURE(test::showScreen(*view, 400, 420));
    ASSERT_TRUE(test::holdActive(*view));
  }
  // Gives null, with a failure recorded, when the row does not appear within 2 s.
  QQuickItem* find(const QString& name) {
    QQuickItem* item = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (item = test::findItem(view->rootObject(), name)) != nullptr; }, 2000));
    return item;
  }
  QPoint centreOf(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  }
  Qt::CursorShape cursorAt(QPoint at) {
    // The cursor changes only once the hover has been handled, so the event loop runs for a moment
    // before the shape is read.
    QTest::mouseMove(view.get(), at);
    QTest::qWait(50);
    return view->cursor().shape();
  }

  // The view holds a pointer to `rows` and uses the engine, so it is declared after both and
  // destroyed before them.
  QQmlEngine engine;
  ListItemModel rows;
  std::unique_ptr<QQuickView> view;
  std::vector<bool> flips;
  std::vector<int> radioTaps;
  int taps = 0;
};

TEST_F(RowScreens, TheSwitchRowFlipsOnceByTheRowAndOnceByTheSwitch) {
  QQuickItem* row = find("listItem_2");
  ASSERT_TRUE(row);
  const QImage shot = test::nextFrame(*view);
  test::KeepOnFailure keep(shot, "rows");
  QQuickItem* subtitle = test::findItem(row, QStringLiteral("rowSubtitle"));
  ASSERT_TRUE(subtitle);
  EXPECT_EQ(subtitle->property("text").toString(), "<b>other devices</b>");
  EXPECT_EQ(subtitle->property("textFormat").toInt(), Qt::PlainText) << "shown as typed";

  // The row's left part, away from the switch.
  QTest::mouseClick(view.get(), Qt::LeftButton, {}, row->mapToScene(QPointF(40, row->height() / 2)).toPoint());
  // The row's value is false, so its negation, true, is handed over.
  EXPECT_EQ(flips, std::vector<bool>{true}) << "the row's tap hands the negation once";
  QQuickItem* control = test::findItem(row, QStringLiteral("rowSwitch"));
  ASSERT_TRUE(control);
  QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(control));
  // True again, not false: the callback only records, so the row's value was still false when the
  // switch was clicked. A tap handled by both the row and the switch would add an extra entry.
  EXPECT_EQ(flips, (std::vector<bool>{true, true})) << "the switch hands its new value once";
  EXPECT_EQ(control->property("focusPolicy").toInt(), Qt::NoFocus) << "focus stays on the row";
}

TEST_F(RowScreens, OnlyRowsWithAnActionTakeTapsKeysAndTheHandCursor) {
  QQuickItem* plain = find("listItem_0");
  QQuickItem* tappable = find("listItem_1");
  ASSERT_TRUE(plain && tappable);
  EXPECT_EQ(cursorAt(centreOf(plain)), Qt::ArrowCursor);
  EXPECT_EQ(cursorAt(centreOf(tappable)), Qt::PointingHandCursor);

  QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(plain));
  // Focus is put on the plain row so that the keys are aimed at it and not at some other item.
  plain->forceActiveFocus();
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) test::pressKey(*view, key);
  // `taps` is raised only by the row below, so 0 also shows that no click or key went through to
  // that neighbour.
  EXPECT_EQ(taps, 0) << "a row without onTap does nothing";

  QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(tappable));
  EXPECT_EQ(taps, 1);
  tappable->forceActiveFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return tappable->hasActiveFocus(); }, 2000));
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
    // Counted from the value before each key, so every key has to add exactly one: the click
    // leaves 1, and the three keys take it to 4.
    const int before = taps;
    test::pressKey(*view, key);
    EXPECT_TRUE(QTest::qWaitFor([&] { return taps == before + 1; }, 1000)) << "activation key " << key;
  }
}

TEST_F(RowScreens, RadioRowsFollowTheGroupAndRowsKeepTheirOwnInsets) {
  QQuickItem* one = find("listItem_3");
  QQuickItem* two = find("listItem_4");
  ASSERT_TRUE(one && two);
  QQuickItem* radioOne = test::findItem(one, QStringLiteral("rowRadio"));
  QQuickItem* radioTwo = test::findItem(two, QStringLiteral("rowRadio"));
  ASSERT_TRUE(radioOne && radioTwo) << "the chooser gives radio rows their radio";
  EXPECT_EQ(test::findItem(find("listItem_1"), QStringLiteral("rowRadio")), nullptr);
  EXPECT_EQ(test::findItem(find("listItem_1"), QStringLiteral("rowSwitch")), nullptr);

  // The group value is compared with the value in each RadioDelegate, so 2 checks "Radio two".
  rows.setGroupValue(2);
  EXPECT_TRUE(QTest::qWaitFor([&] { return radioTwo->property("checked").toBool(); }, 1000));
  EXPECT_FALSE(radioOne->property("checked").toBool());
  QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(radioOne));
  // 60 from the row's start is past its inset of 40 and well away from the radio at the end, so
  // this click tests the row itself.
  QTest::mouseClick(view.get(), Qt::LeftButton, {}, one->mapToScene(QPointF(60, one->height() / 2)).toPoint());
  EXPECT_EQ(radioTaps, (std::vector<int>{1, 1})) << "the radio and the row each tap once";
  // The callback records the tap without calling setGroupValue, so the group stays at 2 and "Radio
  // one" must stay unchecked even after a click on its own radio.
  EXPECT_FALSE(radioOne->property("checked").toBool()) << "the group decides, not the click";
  EXPECT_EQ(radioOne->property("focusPolicy").toInt(), Qt::NoFocus);

  QQuickItem* title = test::findItem(one, QStringLiteral("rowTitle"));
  ASSERT_TRUE(title);
  // Measured in the row's coordinates, so the list's position and scrolling do not matter.
  EXPECT_EQ(title->mapToItem(one, QPointF(0, 0)).x(), 40) << "the row's own start inset";
  QQuickItem* otherTitle = test::findItem(two, QStringLiteral("rowTitle"));
  EXPECT_EQ(otherTitle->mapToItem(two, QPointF(0, 0)).x(), 16);

  // A radio row's own trailing text stands at the start, its radio at the end.
  QQuickItem* three = find("listItem_5");
  ASSERT_TRUE(three);
  QQuickItem* note = test::findItem(three, QStringLiteral("rowLeadingText"));
  QQuickItem* threeTitle = test::findItem(three, QStringLiteral("rowTitle"));
  QQuickItem* radioThree = test::findItem(three, QStringLiteral("rowRadio"));
  ASSERT_TRUE(note && threeTitle && radioThree);
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(note->property("text").toString(), "note");
  // Compares order and not exact positions: note, then title, then radio.
  EXPECT_LT(note->mapToItem(three, QPointF(0, 0)).x(), threeTitle->mapToItem(three, QPointF(0, 0)).x());
  EXPECT_LT(threeTitle->mapToItem(three, QPointF(0, 0)).x(), radioThree->mapToItem(three, QPointF(0, 0)).x());
  QQuickItem* twoNote = test::findItem(two, QStringLiteral("rowLeadingText"));
  // Passes both when the row makes no such item and when it makes one and hides it.
  EXPECT_TRUE(!twoNote || !twoNote->isVisible()) << "no trailing text, nothing at the start";
  const QImage shot = test::nextFrame(*view);
  test::KeepOnFailure keep(shot, "radio_rows");
}

// The attached lookup resolves through the module's registration, which the
// loaded view has made.
TEST_F(RowScreens, ItemsBelowAMarkedItemAreInASheet) {
  // No window is needed, as the lookup only walks up through parents. Each parent is declared
  // before its children, so the children are destroyed first and are not deleted a second time by
  // their parent.
  QQuickItem outside;
  QQuickItem sheet;
  QQuickItem child(&sheet);
  QQuickItem grandchild(&child);
  QObject inner(&grandchild);  // an object inside an item, not an item itself
  EXPECT_FALSE(isInSheet(&grandchild)) << "nothing marked yet";
  auto* marker = qobject_cast<SheetContainerAttached*>(qmlAttachedPropertiesObject<SheetContainer>(&sheet, true));
  ASSERT_TRUE(marker);
  // The spy is connected before the mark is set, or the one change would be missed.
  QSignalSpy changed(marker, &SheetContainerAttached::inSheetChanged);
  marker->setMarks(true);
  EXPECT_EQ(changed.count(), 1);
  // The marked item counts as inside its own sheet, and a plain QObject is placed by the item that
  // is its parent.
  for (const QObject* o : std::initializer_list<const QObject*>{&sheet, &child, &grandchild, &inner})
    EXPECT_TRUE(isInSheet(o)) << o;
  EXPECT_FALSE(isInSheet(&outside));
  // Changes the visual parent only; the QObject parent is still `child`, below the sheet. The
  // lookup therefore has to follow visual parents for items.
  grandchild.setParentItem(&outside);
  EXPECT_FALSE(isInSheet(&grandchild)) << "moved out of the sheet";
  marker->setMarks(false);
  EXPECT_FALSE(isInSheet(&child));
}

// A long settings page whose rows are made again from its state on every
// flip, scrolled down with the focus on a switch row.
class RebuiltRowScreens : public testing::Test {
 protected:
  // More rows than a view 420 high can show, so the list can scroll and has delegates for only
  // part of them.
  static constexpr int kRows = 30;
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(test::prepareScreenEngine(engine));
    // Filled before the view loads, so the list has its rows from the start.
    build();
    ASSERT_NO_FATAL_FAILURE(
        test::loadScreen(engine, view, testQml("RowsHost.qml"), {{QStringLiteral("rows"), QVariant::fromValue(&rows)}}));
    ASSERT_NO_FATAL_FAILURE(test::showScreen(*view, 400, 420));
    ASSERT_TRUE(test::holdActive(*view));
    list = test::findItem(view->rootObject(), QStringLiteral("rowsList"));
    ASSERT_TRUE(list);
  }
  // Every third row a switch, the others plain rows with a tap.
  void build() {
    // Switches stand at 0, 3, 6 and so on up to 27, so row 9, which the test uses, is one of them.
    // Each takes its value from `on` at the time of the build.
    std::vector<ListItem> items;
    for (int i = 0; i < kRows; ++i) {
      if (i % 3 == 0)
        items.push_back({.title = QStringLiteral("Switch %1").arg(i),
                         .delegate = SwitchDelegate{on.contains(i), [this, i](bool v) {
                                                      // A refused flip still rebuilds, with `on`
                                                      // unchanged, so the row's value is the same as
                                                      // before although the control was just clicked.
                                                      if (refused.contains(i)) return build();
                                                      if (v) on.insert(i);
                                                      else on.remove(i);
                                                      // Runs inside the switch's own callback, so the rows
                                                      // are replaced while the control that was clicked is
                                                      // still handling its change.
                                                      build();
                                                    }}});
      else
        items.push_back({.title = QStringLiteral("Row %1").arg(i), .onTap = [] {}});
    }
    // Hands over a whole new list each time; the test requires the delegates in view to survive
    // it.
    rows.setRows(buildKeyedSettingsList(std::move(items)).rows, {});
  }
  // The rows' delegates now in the view, by index.
  std::map<int, QPointer<QQuickItem>> shownRows() {
    // QPointer turns null when a delegate is destroyed, so a map taken before a rebuild can still
    // be checked after it.
    std::map<int, QPointer<QQuickItem>> out;
    for (int i = 0; i < kRows; ++i)
      if (QQuickItem* row = test::findItem(list, QStringLiteral("listItem_%1").arg(i)); row && row->isVisible())
        out[i] = row;
    return out;
  }
  // Whether every delegate of before still shows its row (the view may have
  // made more since).
  bool keeps(const std::map<int, QPointer<QQuickItem>>& before) {
    const auto now = shownRows();
    for (const auto& [i, row] : before) {
      auto it = now.find(i);
      // Compares identity, not content. A delegate destroyed and made again fails even if the new
      // one has the same address, because the old pointer is null by then.
      if (!row || it == now.end() || it->second != row) return false;
    }
    return true;
  }
  QQuickItem* switchOf(QQuickItem* row) { return test::findItem(row, QStringLiteral("rowSwitch")); }
  QPoint centreOf(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  }

  QQmlEngine engine;
  ListItemModel rows;
  // The page's own state: the indexes of the switches that are on. The rows are derived from it at
  // each build.
  QSet<int> on;
  QSet<int> refused;  // the page keeps their value
  std::unique_ptr<QQuickView> view;
  QQuickItem* list = nullptr;
};

// Follows row 9 through four changes: on by key, off by a click, a click the page refuses, and on
// by the page itself. The same row and control are used throughout, so a rebuild that remade them
// would show.
TEST_F(RebuiltRowScreens, AFlippedSwitchKeepsTheRowsTheScrollAndTheFocus) {
  list->setProperty("contentY", 300);
  QQuickItem* row = nullptr;
  // Scrolling may make the delegate only later, so it is polled for before it gets the focus.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return (row = test::findItem(list, QStringLiteral("listItem_9"))) != nullptr; }, 2000));
  row->forceActiveFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return row->hasActiveFocus(); }, 2000));
  // Taken after the scroll, so it holds the delegates that a rebuild could disturb; the minimum of
  // five keeps the later comparison from passing on an almost empty map.
  const auto before = shownRows();
  ASSERT_GE(before.size(), 5u);
  // A QPointer, since the waits below read it across rebuilds that could delete the control.
  QPointer<QQuickItem> control = switchOf(row);
  ASSERT_TRUE(control);
  const qreal contentY = list->property("contentY").toReal();

  test::pressKey(*view, Qt::Key_Space);  // the row's activation flips its switch
  ASSERT_TRUE(QTest::qWaitFor([&] { return control && control->property("checked").toBool(); }, 2000))
      << "the kept switch shows the new value";
  EXPECT_TRUE(on.contains(9));
  EXPECT_TRUE(keeps(before)) << "every row keeps its delegate";
  EXPECT_EQ(switchOf(row), control.data()) << "and the switch its control";
  // The exact position is expected, since resetting the list's rows would lose it.
  EXPECT_EQ(list->property("contentY").toReal(), contentY);
  EXPECT_TRUE(row->hasActiveFocus());

  // The switch itself: its value goes to the page, and it shows the page's.
  QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(control));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !on.contains(9); }, 2000));
  EXPECT_FALSE(control->property("checked").toBool());
  EXPECT_TRUE(keeps(before));

  // The hard case: the click turns the control on while the row's value is false both before and
  // after the rebuild, so no change in the data brings the switch back.
  refused.insert(9);
  QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(control));
  EXPECT_FALSE(on.contains(9));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !control->property("checked").toBool(); }, 1000))
      << "a refused flip leaves the switch as the page has it";
  on.insert(9);  // the page turns it on by itself later
  // A rebuild with no click. The switch still has to take its value from the row, even though it
  // last changed by its own click.
  build();
  EXPECT_TRUE(QTest::qWaitFor([&] { return control->property("checked").toBool(); }, 1000))
      << "the switch follows the page after its own click";
}

}  // namespace
}  // namespace qirvo::ui
