#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/ui/dialogs/dialog_registry.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/rows/intersperse.h"
#include "app/ui/rows/list_item.h"
#include "app/ui/sheets/adaptive_sheet.h"
#include "tests/support/fake_ui.h"

namespace qirvo::ui {
namespace {

void settle() { QCoreApplication::processEvents(); }

TEST(ListItemRows, ASwitchCallsOnChangedOnceByTapOrFlip) {
  std::vector<bool> changed;
  ListItem row{.title = "TUN", .delegate = SwitchDelegate{true, [&](bool v) { changed.push_back(v); }}};
  activate(row, {});
  EXPECT_EQ(changed, std::vector<bool>{false}) << "a tap hands on the negation";
  flip(row, false);
  EXPECT_EQ(changed, (std::vector<bool>{false, false})) << "the switch hands on its new value";
  EXPECT_TRUE(hasAction(row));
}

TEST(ListItemRows, APlainRowWithoutOnTapHasNoAction) {
  ListItem bare{.title = "Version"};
  EXPECT_FALSE(hasAction(bare));
  activate(bare, {});  // nothing to call
  flip(bare, true);
  int taps = 0;
  ListItem tappable{.title = "About", .onTap = [&] { ++taps; }};
  EXPECT_TRUE(hasAction(tappable));
  activate(tappable, {});
  EXPECT_EQ(taps, 1);
  int radio = 0;
  ListItem r{.title = "Rule", .delegate = RadioDelegate{QVariant(1), [&] { ++radio; }}};
  activate(r, {});
  EXPECT_EQ(radio, 1);
  EXPECT_EQ(rowKind(r), RowKind::Radio);
}

TEST(ListItemRows, OpenPushesAPageFramedOrBareWhateverBlur) {
  struct Row {
    const char* name;
    bool framed;
    bool blur;
    bool mobile;
  };
  for (const Row r : {Row{"bare desktop", false, false, false}, Row{"bare desktop blurred", false, true, false},
                      Row{"framed desktop", true, true, false}, Row{"framed mobile", true, false, true}}) {
    Navigator navigator;
    navigator.pushPage(QUrl("qrc:/Home.qml"));
    ListItem row{.title = "Hosts",
                 .delegate = OpenDelegate{QUrl("qrc:/Hosts.qml"), {{"x", 1}}, "Hosts", r.blur, r.framed}};
    activate(row, {nullptr, &navigator, false, r.mobile});
    ASSERT_EQ(navigator.depth(), 2) << r.name;
    Route* top = navigator.top();
    EXPECT_EQ(top->kind(), RouteKind::Page) << r.name << ": never a side sheet";
    EXPECT_EQ(top->component(), dialogComponent(DialogKey::sheetBody)) << r.name;
    EXPECT_EQ(top->properties().value("sheetType"), "page") << r.name;
    const QUrl content = top->properties().value("content").toUrl();
    const QVariantMap properties = top->properties().value("contentProperties").toMap();
    if (r.framed) {
      EXPECT_EQ(content, QUrl(kFramedPageUrl));
      EXPECT_EQ(properties.value("page").toUrl(), QUrl("qrc:/Hosts.qml"));
      EXPECT_EQ(properties.value("title").toString(), "Hosts");
      EXPECT_EQ(properties.value("pageProperties").toMap().value("x").toInt(), 1);
    } else {
      EXPECT_EQ(content, QUrl("qrc:/Hosts.qml"));
      EXPECT_EQ(properties.value("x").toInt(), 1);
    }
  }
}

TEST(ListItemRows, InputAndOptionRowsHandNoneOnDismiss) {
  auto context = std::make_shared<test::FakeViewContext>();
  std::vector<std::optional<QString>> texts;
  std::vector<std::optional<int>> options;
  std::vector<ListItem> rows = {
      {.title = "Port", .delegate = InputDelegate{"Port", "1", "", "1", nullptr, [&](auto v) { texts.push_back(v); }}},
      {.title = "Level",
       .delegate = AnyOptionsDelegate::of(OptionsDelegate<int>{
           "Level", {1, 2}, [](const int& i) { return QString::number(i); }, 1, [&](auto v) { options.push_back(v); }})},
  };
  ListItemModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setRows(rows, {context, nullptr, false, false});
  EXPECT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.index(0).data(ListItemModel::KindRole).toInt(), int(RowKind::Input));
  EXPECT_EQ(model.index(1).data(ListItemModel::KindRole).toInt(), int(RowKind::Options));
  model.activate(0);
  model.activate(1);
  model.activate(2);  // past the end: nothing
  ASSERT_EQ(context->dialogs.size(), 2u);
  context->answer(std::nullopt);
  context->answer(std::nullopt);
  settle();
  EXPECT_EQ(texts, (std::vector<std::optional<QString>>{std::nullopt}));
  EXPECT_EQ(options, (std::vector<std::optional<int>>{std::nullopt}));
}

TEST(ListItemRows, ModelRolesFollowTheRows) {
  ListItemModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setRows({{.key = "a", .title = "A", .subtitle = "s", .delegate = SwitchDelegate{true, nullptr}},
                 {.key = "b", .title = "B"}},
                {});
  EXPECT_TRUE(model.index(0).data(ListItemModel::CheckedRole).toBool());
  EXPECT_TRUE(model.index(0).data(ListItemModel::HasActionRole).toBool());
  EXPECT_FALSE(model.index(1).data(ListItemModel::HasActionRole).toBool());
  EXPECT_EQ(model.index(0).data(ListItemModel::SubtitleRole).toString(), "s");
  model.setRows({}, {});
  EXPECT_EQ(model.rowCount(), 0);
}

TEST(ListItemRows, TheRowsOwnInsetsGapAndRadioValueReachTheView) {
  ListItemModel model;
  model.setRows({{.title = "settings switch", .delegate = SwitchDelegate{}, .padding = {16, 0, 8, 0}},
                 {.title = "account", .padding = {20, 0, 20, 0}, .minVerticalPadding = 14},
                 {.title = "option", .delegate = RadioDelegate{QVariant(3), nullptr}, .padding = {12, 0, 16, 0},
                  .horizontalTitleGap = 8}},
                {});
  const struct Row {
    int row;
    double start, end, vertical, gap;
  } rows[] = {{0, 16, 8, 12, -1}, {1, 20, 20, 14, -1}, {2, 12, 16, 12, 8}};
  for (const Row& r : rows) {
    const QModelIndex i = model.index(r.row);
    EXPECT_EQ(i.data(ListItemModel::StartPaddingRole).toDouble(), r.start) << r.row;
    EXPECT_EQ(i.data(ListItemModel::EndPaddingRole).toDouble(), r.end) << r.row;
    EXPECT_EQ(i.data(ListItemModel::MinVerticalPaddingRole).toDouble(), r.vertical) << r.row;
    EXPECT_EQ(i.data(ListItemModel::TitleGapRole).toDouble(), r.gap) << r.row << " (-1: the default gap)";
  }
  EXPECT_EQ(model.index(2).data(ListItemModel::RadioValueRole), QVariant(3));
  EXPECT_FALSE(model.index(0).data(ListItemModel::RadioValueRole).isValid()) << "only radio rows have a value";

  QSignalSpy changed(&model, &ListItemModel::groupValueChanged);
  model.setGroupValue(3);
  model.setGroupValue(3);
  EXPECT_EQ(changed.count(), 1) << "an equal value is no change";
}

TEST(Intersperse, SeparatorsOnlyBetweenNeighboursAndAlwaysTheSameOne) {
  const std::string sep = "|";
  for (const auto& [items, expected] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, ""}, {{"a"}, "a"}, {{"a", "b", "c"}, "a|b|c"}}) {
    std::vector<std::string> in = items;
    std::string out;
    int separators = 0;
    for (auto it = intersperse(in, sep).begin(); it != std::default_sentinel; ++it) {
      if (it.isSeparator()) {
        const std::string& s = std::get<1>(*it).get();
        EXPECT_EQ(&s, &sep) << "the same object";
        ++separators;
        out += s;
      } else {
        out += std::get<0>(*it).get();
      }
    }
    EXPECT_EQ(out, expected);
    EXPECT_EQ(separators, items.empty() ? 0 : int(items.size()) - 1);
  }
}

TEST(KeyedSettingsList, RowsWithoutAKeyGetTheirIndexAndKind) {
  std::vector<ListItem> rows;
  rows.push_back({.title = "a"});
  rows.push_back({.key = "mine", .title = "b"});
  rows.push_back({.title = "c", .delegate = SwitchDelegate{}});
  rows.push_back({.title = "d", .delegate = OpenDelegate{}});
  const KeyedSettingsList list = buildKeyedSettingsList(std::move(rows));
  QStringList keys;
  for (const ListItem& row : list.rows) keys.push_back(row.key);
  EXPECT_EQ(keys, (QStringList{"list_item_0_Plain", "mine", "list_item_2_Switch", "list_item_3_Open"}));
  EXPECT_EQ(list.bottomInset, 16);
  EXPECT_TRUE(buildKeyedSettingsList({}).rows.empty());
}

// A settings page as pages build theirs: the rows made again from the page's
// state on every change, the switches writing the state.
struct SettingsPage {
  bool lan = false;
  bool ipv6 = true;
  bool refuseIpv6 = false;  // the page keeps the old value
  ListItemModel model;

  void build() {
    std::vector<ListItem> rows;
    rows.push_back({.title = "Profiles", .delegate = OpenDelegate{}});
    rows.push_back({.title = "Allow LAN", .delegate = SwitchDelegate{lan, [this](bool v) {
                                                                      lan = v;
                                                                      build();
                                                                    }}});
    // Keyed: it comes and goes with the switch above it.
    if (lan) rows.push_back({.key = "lanAddress", .title = "LAN address", .trailing = "192.168.1.2"});
    rows.push_back({.key = "ipv6", .title = "IPv6", .subtitle = ipv6 ? "on" : "off",
                    .delegate = SwitchDelegate{ipv6, [this](bool v) {
                                                 if (!refuseIpv6) ipv6 = v;
                                                 build();
                                               }}});
    rows.push_back({.key = "about", .title = "About", .onTap = [] {}});
    model.setRows(buildKeyedSettingsList(std::move(rows)).rows, {});
  }
};

// What one rebuild signalled.
struct RowSignals {
  int resets = 0, inserted = 0, removed = 0, moved = 0, layouts = 0;
  std::vector<std::pair<int, int>> changed;  // first, last
  explicit RowSignals(QAbstractItemModel& m) {
    QObject::connect(&m, &QAbstractItemModel::modelReset, [this] { ++resets; });
    QObject::connect(&m, &QAbstractItemModel::rowsInserted,
                     [this](const QModelIndex&, int f, int l) { inserted += l - f + 1; });
    QObject::connect(&m, &QAbstractItemModel::rowsRemoved,
                     [this](const QModelIndex&, int f, int l) { removed += l - f + 1; });
    QObject::connect(&m, &QAbstractItemModel::rowsMoved, [this] { ++moved; });
    QObject::connect(&m, &QAbstractItemModel::layoutChanged, [this] { ++layouts; });
    QObject::connect(&m, &QAbstractItemModel::dataChanged,
                     [this](const QModelIndex& a, const QModelIndex& b) { changed.emplace_back(a.row(), b.row()); });
  }
};

std::vector<QPersistentModelIndex> persistentRows(const QAbstractItemModel& m) {
  std::vector<QPersistentModelIndex> out;
  for (int r = 0; r < m.rowCount(); ++r) out.emplace_back(m.index(r, 0));
  return out;
}

TEST(ListItemModelDiff, AFlippedSwitchChangesOnlyItsRow) {
  SettingsPage page;
  page.build();
  QAbstractItemModelTester tester(&page.model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  const auto before = persistentRows(page.model);
  RowSignals seen(page.model);
  QSignalSpy count(&page.model, &ListItemModel::countChanged);

  page.model.flip(2, false);  // IPv6: its switch and subtitle change
  EXPECT_FALSE(page.ipv6);
  EXPECT_EQ(seen.resets, 0);
  EXPECT_EQ(seen.inserted + seen.removed + seen.moved + seen.layouts, 0);
  EXPECT_EQ(seen.changed, (std::vector<std::pair<int, int>>{{2, 2}}));
  EXPECT_EQ(count.count(), 0);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(before[static_cast<size_t>(r)].row(), r) << "row " << r << " stays";
  EXPECT_FALSE(page.model.index(2).data(ListItemModel::CheckedRole).toBool());
  EXPECT_EQ(page.model.index(2).data(ListItemModel::SubtitleRole).toString(), "off");

  seen.changed.clear();
  page.model.activate(2);  // the row's tap flips it back
  EXPECT_TRUE(page.ipv6);
  EXPECT_EQ(seen.changed, (std::vector<std::pair<int, int>>{{2, 2}}));

  seen.changed.clear();
  page.refuseIpv6 = true;
  page.model.flip(2, false);
  EXPECT_TRUE(seen.changed.empty()) << "a refused flip leaves every row as shown";
  EXPECT_EQ(seen.resets, 0);

  // The actions are the new build's: a flip after a rebuild reaches the page.
  page.refuseIpv6 = false;
  page.model.flip(1, true);
  EXPECT_TRUE(page.lan);
}

TEST(ListItemModelDiff, ARowThatComesWithASwitchIsInsertedAroundTheKeptRows) {
  SettingsPage page;
  page.build();
  QAbstractItemModelTester tester(&page.model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  const auto before = persistentRows(page.model);
  RowSignals seen(page.model);
  QSignalSpy count(&page.model, &ListItemModel::countChanged);

  page.model.flip(1, true);  // Allow LAN: the LAN address row appears under it
  EXPECT_EQ(seen.resets, 0);
  EXPECT_EQ(seen.inserted, 1);
  EXPECT_EQ(seen.removed, 0);
  EXPECT_EQ(seen.changed, (std::vector<std::pair<int, int>>{{1, 1}}));
  EXPECT_EQ(count.count(), 1);
  ASSERT_EQ(page.model.rowCount(), 5);
  EXPECT_EQ(page.model.index(2).data(ListItemModel::KeyRole).toString(), "lanAddress");
  const int expectedRows[] = {0, 1, 3, 4};
  for (int r = 0; r < 4; ++r) EXPECT_EQ(before[static_cast<size_t>(r)].row(), expectedRows[r]) << "row " << r;

  page.model.flip(1, false);
  EXPECT_EQ(seen.removed, 1);
  EXPECT_EQ(seen.resets, 0);
  EXPECT_EQ(page.model.rowCount(), 4);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(before[static_cast<size_t>(r)].row(), r) << "row " << r << " back in place";
}

TEST(ListItemModelDiff, RowsArePairedByKeyAndKind) {
  ListItemModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setRows({{.key = "a", .title = "A"}, {.key = "b", .title = "B", .delegate = SwitchDelegate{}},
                 {.key = "c", .title = "C"}},
                {});
  const auto before = persistentRows(model);
  RowSignals seen(model);

  // The same rows again: nothing to tell.
  model.setRows({{.key = "a", .title = "A"}, {.key = "b", .title = "B", .delegate = SwitchDelegate{}},
                 {.key = "c", .title = "C"}},
                {});
  EXPECT_TRUE(seen.changed.empty());
  EXPECT_EQ(seen.inserted + seen.removed + seen.moved + seen.resets, 0);

  // b becomes an open row under its key: a new row in its place, as the
  // chooser would keep a switch delegate for it otherwise; c moves to the front.
  model.setRows({{.key = "c", .title = "C"}, {.key = "a", .title = "A"},
                 {.key = "b", .title = "B", .delegate = OpenDelegate{}}},
                {});
  EXPECT_EQ(seen.resets, 0);
  EXPECT_EQ(seen.removed, 1);
  EXPECT_EQ(seen.inserted, 1);
  EXPECT_FALSE(before[1].isValid()) << "the switch row is gone";
  EXPECT_EQ(before[0].row(), 1);
  EXPECT_EQ(before[2].row(), 0);
  EXPECT_EQ(model.index(2).data(ListItemModel::KindRole).toInt(), int(RowKind::Open));
  EXPECT_EQ(model.index(2).data(Qt::DisplayRole).toString(), "B") << "the display role is the title";
}

}  // namespace
}  // namespace qirvo::ui
