// The settings pages as drawn under Xvfb over the root's navigator: the menu
// at a phone's and a desktop's width, the application page with and without the resource row, a manual check's
// progress card over it, the ports editor showing an error, and the bypass
// editor in the middle of a drag.
#include <QFont>
#include <QQmlError>

#include "app/screens/settings/key_value_list.h"
#include "app/services/assets/asset_update_triggers.h"
#include "app/ui/format/icons.h"
#include "tests/app/screens/settings/settings_screen_rig.h"

// The QML modules are static plugins: without a reference from the executable the linker can leave
// them out, and their imports then fail when a page loads.
Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_L10nPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_PluginsPlugin)

namespace qirvo::screens {
namespace {

using test::findItem;
using test::SettingsScreens;
using test::stillFrame;

// The first item below `from` whose objectName starts with `prefix`.
QQuickItem* findPrefixed(QQuickItem* from, const QString& prefix) {
  // Depth first, with `from` itself tested before its children, so the result is the first match
  // in child order, or null. It looks once; callers poll around it. `from` must not be null.
  if (from->objectName().startsWith(prefix)) return from;
  for (QQuickItem* child : from->childItems())
    if (QQuickItem* found = findPrefixed(child, prefix)) return found;
  return nullptr;
}

// Takes one open page through 11, 12 and 11 rows by changing only the remote config, then opens it
// anew with the twelfth row present from the start.
TEST_F(SettingsScreens, TheApplicationPageGainsTheResourceRowWhileOpen) {
  ASSERT_NO_FATAL_FAILURE(show(800, 1000));
  open(kApplicationSettingsPageUrl, l10n::Messages().application());
  auto* rows = rowsModel<ApplicationSettingsModel>();
  ASSERT_TRUE(rows);
  QQuickItem* list = rowList();
  // The page's item can exist before its rows do, so the count is polled rather than read once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->property("count").toInt() == 11; }, 3000));
  EXPECT_EQ(find("framedPage")->property("title").toString(), "Application");
  // Settling before the negative check gives the row time to appear if it were going to; now()
  // looks only once.
  settled();
  EXPECT_FALSE(now("resourceUpdate")) << "no manifest address";
  QImage shot = settled();
  test::saveScreenshot(shot, "application_settings_11_rows");

  setRemote(true, "https://assets.test/manifest.json.enc");
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->property("count").toInt() == 12; }, 3000));
  QQuickItem* resource = find("resourceUpdate");
  ASSERT_TRUE(resource);
  // Positions are final only after the list has come to rest. The row's bottom edge is then mapped
  // to the window, whose height is the 1000 given to show().
  shot = settled();
  EXPECT_TRUE(resource->isVisible());
  EXPECT_GT(resource->mapToScene(QPointF(0, resource->height())).y(), 0);
  EXPECT_LE(resource->mapToScene(QPointF(0, resource->height())).y(), 1000) << "the twelfth row is on the page";
  test::saveScreenshot(shot, "application_settings_12_rows");

  // The switch stays on and only the address turns blank. Three spaces must count as no address,
  // so a test for an empty string alone would leave the row standing.
  setRemote(true, "   ");
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->property("count").toInt() == 11; }, 3000)) << "gone again, live";

  // Opened again with the row offered from the start, the id already known.
  setRemote(true, "https://assets.test/manifest.json.enc");
  // The old page has to be gone before the next one opens, or rowList() could find the list of the
  // page that is leaving. The earlier list pointer dies with its page, which is why it is looked
  // up again below.
  navigator->maybePop();
  ASSERT_TRUE(depthIs(1));
  open(kApplicationSettingsPageUrl, l10n::Messages().application());
  ASSERT_TRUE(depthIs(2));
  list = rowList();
  ASSERT_TRUE(list);
  // Count and item are checked in the same poll: a count of 12 alone would not prove that the
  // resource row's delegate was built.
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->property("count").toInt() == 12 && now("resourceUpdate"); }, 3000));
}

// Feeds progress events straight to the overlay, so no download runs and each phase lasts as long
// as the test needs.
TEST_F(SettingsScreens, AManualChecksProgressCardStaysOverThePageUntilTheRunEnds) {
  ASSERT_NO_FATAL_FAILURE(show(800, 1000));
  setRemote(true, "https://assets.test/manifest.json.enc");
  open(kApplicationSettingsPageUrl, l10n::Messages().application());
  ASSERT_TRUE(find("resourceUpdate"));
  settled();
  // The events of a manual run, as the row's check hands them to the overlay:
  // the manifest phase without a fraction, then the first of three files.
  const ui::UiContext ui = container->read(ui::uiContextProvider);
  // No totals are set here, which is what makes this the phase without a fraction.
  services::AssetUpdateProgress manifest;
  manifest.phase = services::AssetUpdatePhase::downloadingManifest;
  services::showAssetUpdateProgress(ui, manifest, true);
  QQuickItem* card = nullptr;
  // The name is matched by its prefix because the part after the colon is the card's own. With no
  // timeout given, qWaitFor waits up to 5 s.
  ASSERT_TRUE(QTest::qWaitFor([&] { return (card = findPrefixed(view->rootObject(), "messageCard:")) != nullptr; }));
  // The card is in the tree before its entrance has finished; a picture taken earlier would show
  // it part of the way in.
  ASSERT_TRUE(QTest::qWaitFor([&] { return card->property("t").toDouble() >= 1.0; }, 3000)) << "the card entered";
  // Its bar runs without end while the total is unknown: no frame is still.
  ASSERT_TRUE(test::waitForRoutesAtRest(*view));
  QImage shot = test::nextFrame(*view);
  test::saveScreenshot(shot, "resource_check_progress_manifest");

  services::AssetUpdateProgress file;
  // One of three files is done and the second is at 50 of 100 bytes. The counts give the "1/3"
  // searched for below, and with a known total the bar can rest, so settled() works again.
  file.phase = services::AssetUpdatePhase::downloadingFiles;
  file.totalFiles = 3;
  file.completedFiles = 1;
  file.receivedBytes = 50;
  file.currentSize = 100;
  services::showAssetUpdateProgress(ui, file, true);
  QQuickItem* column = find("messageColumn");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Counted afresh in each poll, and only among visible direct children: while the first
        // card is being replaced two may be present for a moment, and the check waits until one
        // remains.
        int cards = 0;
        for (QQuickItem* child : column->childItems())
          if (child->objectName().startsWith("messageCard:") && child->isVisible()) ++cards;
        return cards == 1;
      },
      3000))
      << "one card, replaced in place";
  shot = settled();
  test::KeepOnFailure keep(shot, "resource_check_progress_files");
  test::saveScreenshot(shot, "resource_check_progress_files");
  bool named = false;
  // A std::function, because the lambda has to call itself by name. Items without a text property
  // yield an empty string and so never match.
  std::function<void(QQuickItem*)> scan = [&](QQuickItem* item) {
    if (item->property("text").toString() == "Check Resource Update 1/3") named = true;
    for (QQuickItem* child : item->childItems()) scan(child);
  };
  scan(column);
  EXPECT_TRUE(named) << "the card names the files done";

  // This wait is stricter than the count above: it accepts no card in the column at all, not even
  // a hidden one.
  services::hideAssetUpdateProgress(ui);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !findPrefixed(column, "messageCard:"); }, 5000)) << "hidden at the end";
}

// Types an invalid port into the first field, checks that only this field complains, then submits
// and expects the dialog to stay with nothing written.
TEST_F(SettingsScreens, ThePortsEditorShowsTheMixedPortsErrorAndKeepsItOpenAtSubmit) {
  ASSERT_NO_FATAL_FAILURE(show(800, 700));
  open(kGeneralSettingsPageUrl, l10n::Messages().general());
  ASSERT_TRUE(rowList());
  QQuickItem* portRow = nullptr;
  // The closing underscore matters: "list_item_2_" cannot match a row such as "list_item_20_".
  ASSERT_TRUE(QTest::qWaitFor([&] { return (portRow = findPrefixed(view->rootObject(), "list_item_2_")) != nullptr; }));
  // A click is aimed at the row's position at that moment, so the page's entrance has to be over
  // first.
  settled();
  click(portRow);
  QQuickItem* dialog = find("portSettingsPage");
  ASSERT_TRUE(dialog);
  settled();
  // The port fields use the same names for their inner parts, so the input and the error are
  // looked up inside this one field rather than in the whole dialog.
  QQuickItem* mixed = find("port-field-0", dialog);
  QQuickItem* input = find("fieldInput", mixed);
  ASSERT_TRUE(input);
  EXPECT_EQ(input->property("text").toString(), "7890");
  click(input);
  // Key events reach the input only when it has the active focus in an active window, so both are
  // secured before typing.
  ASSERT_TRUE(test::holdActive(*view));
  ASSERT_TRUE(QTest::qWaitFor([&] { return input->hasActiveFocus(); }, 2000));
  // Selecting everything first makes the 0 replace 7890 instead of being inserted into it. The
  // text becomes "0", which is below the lower bound of 1024.
  QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(view.get(), Qt::Key_0);
  QQuickItem* error = find("fieldError", mixed);
  ASSERT_TRUE(QTest::qWaitFor([&] { return error->isVisible(); }, 2000)) << "shown from the first edit";
  EXPECT_EQ(error->property("text").toString(), "Mixed Port must be between 1024 and 49151");
  // The other four fields are folded away at first; shown() is false for a missing item as well as
  // for a hidden one.
  for (int i = 1; i < 5; ++i) EXPECT_FALSE(shown(QStringLiteral("port-field-%1").arg(i))) << i << " hidden";

  click(find("port-expand", dialog));
  // Waits for the last field only; the loop below then reads all four without waiting.
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("port-field-4"); }, 2000));
  for (int i = 1; i < 5; ++i) {
    QQuickItem* other = now(QStringLiteral("port-field-%1").arg(i));
    // The error item exists in a valid field too and is merely invisible, so its visibility is
    // tested and not its presence.
    EXPECT_FALSE(findItem(other, "fieldError")->isVisible()) << "field " << i << " is valid";
  }
  QImage shot = settled();
  test::saveScreenshot(shot, "port_settings_error");

  int writes = 0;
  // Subscribed just before the submit, so the counter covers that step alone. The handle is kept
  // in a local until the test ends.
  auto sub = container->listen(state::clashConfigPatchProvider, [&](const auto*, const auto&) { ++writes; });
  // Submit is the last of the dialog's buttons.
  QQuickItem* submit = nullptr;
  // Buttons are numbered from 0 and the highest number found wins: with dialogButton0 and
  // dialogButton1 present, submit ends as the second. Missing numbers give null and are passed
  // over.
  for (int i = 0; i < 4; ++i)
    if (QQuickItem* b = now(QStringLiteral("dialogButton%1").arg(i))) submit = b;
  ASSERT_TRUE(submit);
  EXPECT_EQ(submit->property("text").toString(), "Submit");
  // Remembered before the click, because the same route has to be on top afterwards. A route may
  // still be on top while it plays its exit, hence the separate check of leaving().
  ui::Route* route = navigator->top();
  click(submit);
  QCoreApplication::processEvents();
  EXPECT_EQ(navigator->top(), route);
  EXPECT_FALSE(route->leaving()) << "an error keeps it open";
  EXPECT_EQ(writes, 0) << "nothing written";
}

// Holds the mouse button down through the middle part, so the lifted row can be examined before
// the release writes the new order.
TEST_F(SettingsScreens, TheBypassEditorMidDragLiftsTheRowAndTheDropMovesIt) {
  ASSERT_NO_FATAL_FAILURE(show(800, 900));
  // The order before the drag is the baseline for the checks below. Rows 0 and 2 are both used, so
  // three entries are the least that will do.
  const std::vector<std::string> defaults = config().networkProps.bypassDomain.items();
  ASSERT_GE(defaults.size(), 3u);
  open(kKeyValueListPageUrl, l10n::Messages().bypassDomain(), {},
       {{QStringLiteral("variant"), QStringLiteral("bypass")}});
  QQuickItem* list = find("kv-list");
  ASSERT_TRUE(list);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->property("count").toInt() == static_cast<int>(defaults.size()); }));
  settled();
  // The number in a row's name is its position and not its entry: after the drop
  // "reorderableRow:2" shows what was first.
  QQuickItem* first = find("reorderableRow:0", list);
  QQuickItem* third = find("reorderableRow:2", list);
  ASSERT_TRUE(first && third);
  EXPECT_EQ(findItem(first, "kv-title")->property("text").toString(), QString::fromStdString(defaults[0]));
  QQuickItem* handle = find("dragHandle", first);
  ASSERT_TRUE(handle);
  // Taken before the press, since the handle travels with its row once the drag begins.
  const QPoint from = centre(handle);
  // With rows 50 high, 2.2 heights are 110 pixels: from the first row's middle at 25 the pointer
  // reaches 135, past the third row's middle at 125. Gap 3 becomes index 2, because the dragged
  // row leaves its own place above the gap.
  const double rowHeight = first->height();
  // Down past the middle of the third row: the drop gap is 3.
  const QPoint to = from + QPoint(0, static_cast<int>(rowHeight * 2.2));
  QTest::mousePress(view.get(), Qt::LeftButton, {}, from);
  // Ten small moves in place of one jump, as a drag begins only after the pointer has travelled
  // some distance. For a way of 110 the third step lies 33 below the start, and the tenth is
  // exactly `to`.
  for (int step = 1; step <= 10; ++step)
    QTest::mouseMove(view.get(), from + (to - from) * step / 10);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->property("dragActive").toBool(); }, 2000));
  EXPECT_EQ(list->property("dragIndex").toInt(), 0);
  // The tolerance of 2 covers the fraction lost when the distance was cut to whole pixels.
  EXPECT_NEAR(first->property("dragY").toDouble(), rowHeight * 2.2, 2) << "the row follows the pointer";
  EXPECT_GT(first->z(), third->z()) << "lifted over the others";
  QImage shot = stillFrame(*view);
  test::KeepOnFailure keep(shot, "bypass_editor_mid_drag");
  test::saveScreenshot(shot, "bypass_editor_mid_drag");
  // The order may change on screen during the drag, but the stored list must not until the button
  // is released.
  EXPECT_EQ(config().networkProps.bypassDomain.items(), defaults) << "nothing written while dragging";

  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, to);
  // The write may follow the release by some events, so the stored list is polled until it differs
  // from the baseline.
  ASSERT_TRUE(QTest::qWaitFor([&] { return config().networkProps.bypassDomain.items() != defaults; }, 2000));
  const std::vector<std::string> moved = config().networkProps.bypassDomain.items();
  ASSERT_EQ(moved.size(), defaults.size());
  // The entries a, b, c become b, c, a: the two rows passed over each move up by one.
  EXPECT_EQ(moved[0], defaults[1]);
  EXPECT_EQ(moved[1], defaults[2]);
  EXPECT_EQ(moved[2], defaults[0]) << "the first row lands third";
  // Looked up by name in every poll, because the row pointers from before the drop need not show
  // the same entries any more.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    QQuickItem* row = findItem(list, "reorderableRow:2");
    return row && findItem(row, "kv-title")->property("text").toString() == QString::fromStdString(defaults[0]);
  }));
  EXPECT_FALSE(list->property("dragActive").toBool());
}

// Deleting an entry and closing the editor tear rows down without a script
// error (a row's model goes before its bindings do).
TEST_F(SettingsScreens, TheBypassEditorsRowsGoWithoutScriptErrors) {
  ASSERT_NO_FATAL_FAILURE(show(800, 900));
  QStringList errors;
  // Connected before the page opens, so warnings from its loading are collected along with those
  // from its removal.
  QObject::connect(&engine, &QQmlEngine::warnings, [&](const QList<QQmlError>& warnings) {
    for (const QQmlError& w : warnings) errors << w.toString();
  });
  const std::size_t count = config().networkProps.bypassDomain.items().size();
  open(kKeyValueListPageUrl, l10n::Messages().bypassDomain(), {},
       {{QStringLiteral("variant"), QStringLiteral("bypass")}});
  ASSERT_TRUE(depthIs(2));
  QQuickItem* list = find("kv-list");
  ASSERT_TRUE(list);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->property("count").toInt() == static_cast<int>(count); }));
  settled();
  QQuickItem* page = find("keyValueListPage");
  ASSERT_TRUE(page);
  // The model is a QObject and not a visual item, so it is reached through the object tree;
  // findItem() would not see it.
  auto* editor = page->findChild<KeyValueListModel*>();
  ASSERT_TRUE(editor);
  editor->remove(0);  // what the first row's bin does
  // The stored list is awaited first and the drawn one second, so the editor closes only after the
  // deletion has arrived in both.
  ASSERT_TRUE(QTest::qWaitFor([&] { return config().networkProps.bypassDomain.items().size() == count - 1; }, 3000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->property("count").toInt() == static_cast<int>(count - 1); }));
  settled();
  navigator->pop();
  ASSERT_TRUE(depthIs(1));
  settled();
  // processEvents() does not carry out deferred deletes posted this way, so they are sent
  // explicitly. The rows are then destroyed, and any warnings raised, before the list of errors is
  // read.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  // Only messages that mention this page count as a failure; when one does, every collected
  // warning is printed.
  EXPECT_TRUE(errors.filter(QStringLiteral("KeyValueListPage")).isEmpty()) << errors.join("\n").toStdString();
}

// The menu at a logical width of 400 (mobile) and 800 (desktop).
class SettingsMenuScreens : public SettingsScreens, public testing::WithParamInterface<int> {};

// Runs once per width. The menu lies on the blank page at depth 2, so the page a row opens must
// bring the depth to 3.
TEST_P(SettingsMenuScreens, TwoSectionsInOneCardAndARowOpensItsPageOverTheCurrentOne) {
  ASSERT_NO_FATAL_FAILURE(show(GetParam(), 900));
  navigator->pushPage(QUrl::fromLocalFile(QStringLiteral(QIRVO_SETTINGS_TEST_QML "/MenuPage.qml")));
  QQuickItem* menu = find("settingsHomeList");
  ASSERT_TRUE(menu);
  QQuickItem* services = find("settingsHomeSection0", menu);
  QQuickItem* settings = find("settingsHomeSection1", menu);
  ASSERT_TRUE(services && settings);
  ASSERT_TRUE(QTest::qWaitFor([&] { return services->property("count").toInt() == 4; }, 3000))
      << "update, Buy Plan, Tickets, Other";
  EXPECT_EQ(settings->property("count").toInt(), 4) << "Language, plugins, Application, Basic config";
  EXPECT_EQ(find("settingsHomeHeader0", menu)->property("text").toString(), "Services");
  EXPECT_EQ(find("settingsHomeHeader1", menu)->property("text").toString(), "Settings");
  QQuickItem* update = find("newVersion", menu);
  ASSERT_TRUE(update);
  // Searches the row's whole subtree but accepts visible items only, so a pill that exists and is
  // hidden does not pass.
  bool pill = false;
  std::function<void(QQuickItem*)> scan = [&](QQuickItem* item) {
    if (item->isVisible() && item->property("text").toString() == "Update Now") pill = true;
    for (QQuickItem* child : item->childItems()) scan(child);
  };
  scan(update);
  EXPECT_TRUE(pill) << "the update row ends in its pill";
  // The other rows end in a chevron drawn in the icon font, as their leading
  // icon is (not the glyph's name in the text font).
  QQuickItem* application = find("application", menu);
  ASSERT_TRUE(application);
  // Collects the font family of each visible item whose text is one of the two glyphs. The leading
  // icon serves as the reference, so the test needs no font name of its own.
  QStringList chevronFonts, leadingFonts;
  std::function<void(QQuickItem*)> fonts = [&](QQuickItem* item) {
    const QString text = item->property("text").toString();
    if (item->isVisible() && text == ui::iconGlyph(0xE15F))
      chevronFonts << item->property("font").value<QFont>().family();
    if (item->isVisible() && text == ui::iconGlyph(0xF36E))
      leadingFonts << item->property("font").value<QFont>().family();
    for (QQuickItem* child : item->childItems()) fonts(child);
  };
  fonts(application);
  ASSERT_EQ(leadingFonts.size(), 1);
  ASSERT_FALSE(chevronFonts.isEmpty());
  for (const QString& family : chevronFonts) EXPECT_EQ(family, leadingFonts[0]);
  // At a width of 400 the menu may take 368, at 800 it may take 768; the half pixel allows for
  // rounding.
  EXPECT_LE(menu->width(), GetParam() - 32 + 0.5);
  QImage shot = settled();
  test::KeepOnFailure keep(shot, QStringLiteral("settings_menu_%1").arg(GetParam()));
  test::saveScreenshot(shot, QStringLiteral("settings_menu_%1").arg(GetParam()));
  // The rows' opaque backgrounds stay inside the card's border and above its
  // rounded bottom, so both show.
  QQuickItem* card = find("settingsHomeCard", menu);
  ASSERT_TRUE(card);
  const QRectF cardAt(card->mapToScene(QPointF(0, 0)), card->size() * 1.0);
  // The border is a grouped property, an object of its own, so its width is read in a second step.
  const double border = card->property("border").value<QObject*>()->property("width").toDouble();
  const double radius = card->property("radius").toDouble();
  ASSERT_GE(border, 1);
  // Tracks the lowest row edge over both sections, to be compared with the card's corners after
  // the loop.
  double lowest = 0;
  for (QQuickItem* section : {services, settings}) {
    QQuickItem* content = section->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(content);
    for (QQuickItem* row : content->childItems()) {
      // Hidden children and those without height paint nothing over the card, so they are left
      // out.
      if (!row->isVisible() || row->height() <= 0) continue;
      const QRectF at(row->mapToScene(QPointF(0, 0)), row->size() * 1.0);
      EXPECT_GE(at.left(), cardAt.left() + border - 0.01) << row->objectName().toStdString();
      EXPECT_LE(at.right(), cardAt.right() - border + 0.01) << row->objectName().toStdString();
      lowest = std::max(lowest, at.bottom());
    }
  }
  // With a card ending at 500 and a radius of 12, the last row must end by 488; a square opaque
  // row any lower would cover the rounded corners.
  EXPECT_LE(lowest, cardAt.bottom() - radius + 0.01) << "the last row ends above the rounded corners";
  // Compares the card's leftmost pixels with a point 6 pixels further in, at the height of the
  // application row. The differences of the three channels are added: 5 in each gives 15 and
  // passes, 4 in each gives 12 and does not.
  const QPoint edge(static_cast<int>(cardAt.left()), static_cast<int>(centre(application).y()));
  const QColor line = test::colorAt(shot, edge), inside = test::colorAt(shot, edge + QPoint(6, 0));
  EXPECT_GT(std::abs(line.red() - inside.red()) + std::abs(line.green() - inside.green()) +
                std::abs(line.blue() - inside.blue()),
            12)
      << "the border beside a row: " << line.name().toStdString() << " against " << inside.name().toStdString();

  click(update);
  QQuickItem* page = now("menuPage");
  // The whole list is compared, so a second prompt from the same click would fail as well.
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->property("asked").toStringList() == QStringList{"update"}; }, 3000))
      << "the account page's update prompt";

  click(find("application", menu));
  ASSERT_TRUE(depthIs(3));
  EXPECT_EQ(navigator->top()->kind(), ui::RouteKinds::Page) << "a page over the current one, never a side sheet";
  ASSERT_TRUE(find("applicationSettingsPage"));
  QQuickItem* frame = nullptr;
  // The frame is found anew each time and its title tested in the same poll, since the title may
  // be set after the item exists.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    frame = findItem(view->rootObject(), "framedPage");
    return frame && frame->property("title").toString() == "Application";
  }));
  test::saveScreenshot(settled(), QStringLiteral("settings_menu_%1_application").arg(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Widths, SettingsMenuScreens, testing::Values(400, 800));

// A page covers the one below it, rail and all: its bar's back arrow is the
// way back, drawn with a size and doing what Escape does.
class SettingsBackScreens : public SettingsScreens {
 protected:
  // The shown back arrow of the top route's page, if any; `arrowsOnTop`
  // counts them.
  QQuickItem* topBackButton() {
    // Covered pages stay in the item tree, so the whole window is searched and onTop() sorts out
    // the arrows of lower routes. With several matches the last one is returned, which is why
    // callers also check the count.
    QQuickItem* found = nullptr;
    arrowsOnTop = 0;
    std::function<void(QQuickItem*)> scan = [&](QQuickItem* item) {
      const QString name = item->objectName();
      if ((name == "sheetBack" || name == "pageBack") && item->isVisible() && onTop(item)) {
        found = item;
        ++arrowsOnTop;
      }
      for (QQuickItem* child : item->childItems()) scan(child);
    };
    scan(view->rootObject());
    return found;
  }
  bool onTop(QQuickItem* item) {
    // Climbs to the nearest ancestor that hosts a route and compares that route with the top one.
    // An item outside any route reaches the root and gives false.
    for (; item; item = item->parentItem())
      if (item->objectName().startsWith("route:"))
        return item->property("route").value<QObject*>() == navigator->top();
    return false;
  }
  // Holds the result of the latest topBackButton() call, which starts it from 0 again.
  int arrowsOnTop = 0;

  // Opens the menu row `key` and waits for its page over the menu.
  void openRow(const QString& key, int depth) {
    QQuickItem* row = find(key, find("settingsHomeList"));
    ASSERT_TRUE(row);
    click(row);
    ASSERT_TRUE(depthIs(depth)) << key.toStdString();
    settled();
  }
  // The top page's back arrow has a size and takes the page off.
  void goBackFrom(const QString& what, int depth) {
    // `depth` is what must remain after the click. The arrow is polled because the page may still
    // be arriving, and it is not touched after the click, since it goes away with its page.
    QQuickItem* back = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (back = topBackButton()) != nullptr; }, 3000))
        << what.toStdString() << ": no back arrow";
    EXPECT_EQ(arrowsOnTop, 1) << what.toStdString();
    EXPECT_GE(back->width(), 24) << what.toStdString();
    EXPECT_GE(back->height(), 24) << what.toStdString();
    EXPECT_EQ(back->property("text").toString(), ui::iconGlyph(0xE092));
    const QPointF at = back->mapToScene(QPointF(0, 0));
    EXPECT_GE(at.x(), 0);
    EXPECT_LT(at.x(), 100) << what.toStdString() << ": it leads the bar";
    click(back);
    ASSERT_TRUE(depthIs(depth)) << what.toStdString() << ": the arrow went back";
    settled();
  }
};

TEST_F(SettingsBackScreens, EveryPageOfTheMenuGoesBackByItsArrow) {
  ASSERT_NO_FATAL_FAILURE(show(800, 900));
  navigator->pushPage(QUrl::fromLocalFile(QStringLiteral(QIRVO_SETTINGS_TEST_QML "/MenuPage.qml")));
  ASSERT_TRUE(find("settingsHomeList"));
  ASSERT_TRUE(depthIs(2));
  for (const char* key : {"language", "pluginMarketplace", "application", "basicConfig", "other"}) {
    SCOPED_TRACE(key);
    // Each round goes from depth 2 to 3 and back. A fatal failure ends the loop, because the
    // following rows would start from the wrong depth.
    ASSERT_NO_FATAL_FAILURE(openRow(QString::fromLatin1(key), 3));
    ASSERT_NO_FATAL_FAILURE(goBackFrom(QString::fromLatin1(key), 2));
  }
}

// Goes two levels down, menu at 2, advanced page at 3 and General at 4, then comes back once by
// the arrow and once by the key.
TEST_F(SettingsBackScreens, ASubPageGoesBackToItsPageAndEscapeStillCloses) {
  ASSERT_NO_FATAL_FAILURE(show(800, 900));
  navigator->pushPage(QUrl::fromLocalFile(QStringLiteral(QIRVO_SETTINGS_TEST_QML "/MenuPage.qml")));
  ASSERT_TRUE(depthIs(2));
  ASSERT_NO_FATAL_FAILURE(openRow(QStringLiteral("basicConfig"), 3));
  QQuickItem* general = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (general = findPrefixed(view->rootObject(), "list_item_0_")) != nullptr; }));
  click(general);
  ASSERT_TRUE(depthIs(4));
  settled();
  ASSERT_NO_FATAL_FAILURE(goBackFrom("General", 3));
  EXPECT_TRUE(find("framedPage")) << "the advanced page again";

  ASSERT_TRUE(test::holdActive(*view));
  QTest::keyClick(view.get(), Qt::Key_Escape);
  ASSERT_TRUE(depthIs(2)) << "Escape closes the page as the arrow does";
}

// The common scaffold leads with the arrow only as the content of a page
// pushed over another: not as the first page, nor as a frame's body.
TEST_F(SettingsBackScreens, TheCommonScaffoldLeadsWithTheArrowOnlyOverAnotherPage) {
  ASSERT_NO_FATAL_FAILURE(show(800, 600));
  const QUrl scaffold = QUrl::fromLocalFile(QStringLiteral(QIRVO_SETTINGS_TEST_QML "/ScaffoldPage.qml"));
  // Replacing keeps the depth at 1. Pushing the scaffold would put it over the blank page, and
  // then it would rightly show an arrow.
  navigator->replace(navigator->top(), new ui::Route(ui::RouteOptions{}, scaffold));
  ASSERT_TRUE(depthIs(1));
  QQuickItem* first = find("scaffoldPage");
  ASSERT_TRUE(first);
  settled();
  EXPECT_FALSE(findItem(first, "pageBack")->isVisible()) << "the first page has nothing to go back to";
  EXPECT_EQ(findItem(first, "appBarTitle")->x(), 16);

  // The temporary byte array lives until the call ends, and open() builds its QUrl from the
  // pointer before that.
  open(scaffold.toString().toUtf8().constData(), "Framed");
  ASSERT_TRUE(depthIs(2));
  settled();
  QQuickItem* back = topBackButton();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->objectName(), "sheetBack");
  EXPECT_EQ(arrowsOnTop, 1) << "the frame's arrow, not a second one in its body";

  // The same page as before, now pushed without a frame: this time its own arrow has to appear,
  // where the framed one left that to the frame.
  navigator->pushPage(scaffold);
  ASSERT_TRUE(depthIs(3));
  settled();
  back = topBackButton();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->objectName(), "pageBack");
  // Searched from the arrow's parent, because the scaffolds below have titles of the same name.
  QQuickItem* title = findItem(back->parentItem(), "appBarTitle");
  EXPECT_GE(title->x(), back->x() + back->width()) << "the title follows the arrow";
  ASSERT_NO_FATAL_FAILURE(goBackFrom("the scaffold page", 2));
}

}  // namespace
}  // namespace qirvo::screens
