#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "app/state/provider/list_model_adapter.h"

namespace qirvo::state {
namespace {

using records::List;

struct Conn {
  std::string id;
  std::string host;
  std::int64_t up = 0;
  QIRVO_RECORD(Conn, id, host, up)
};

using ConnModel = ListModelAdapter<Conn, std::string>;
ConnModel::KeyFn byId() {
  return [](const Conn& c) { return c.id; };
}

std::vector<Conn> makeRows(int n) {
  std::vector<Conn> rows;
  for (int i = 0; i < n; ++i) rows.push_back({.id = "c" + std::to_string(i), .host = "h" + std::to_string(i), .up = i});
  return rows;
}

// Counts the rows each kind of signal names.
struct SignalCounts {
  int inserted = 0, removed = 0, moved = 0, changed = 0;
  int insertCalls = 0, removeCalls = 0, moveCalls = 0, changeCalls = 0;
  int resets = 0, layouts = 0;

  explicit SignalCounts(QAbstractItemModel& m) {
    QObject::connect(&m, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int f, int l) {
      inserted += l - f + 1;
      ++insertCalls;
    });
    QObject::connect(&m, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int f, int l) {
      removed += l - f + 1;
      ++removeCalls;
    });
    QObject::connect(&m, &QAbstractItemModel::rowsMoved, [this](const QModelIndex&, int f, int l, const QModelIndex&, int) {
      moved += l - f + 1;
      ++moveCalls;
    });
    QObject::connect(&m, &QAbstractItemModel::dataChanged, [this](const QModelIndex& a, const QModelIndex& b) {
      changed += b.row() - a.row() + 1;
      ++changeCalls;
    });
    QObject::connect(&m, &QAbstractItemModel::modelReset, [this] { ++resets; });
    QObject::connect(&m, &QAbstractItemModel::layoutChanged, [this] { ++layouts; });
  }
};

int roleOf(const QAbstractItemModel& m, const char* name) {
  return m.roleNames().key(QByteArray(name), -1);
}

// The model shows exactly `expected`, row by row.
void expectShows(const QAbstractItemModel& m, const std::vector<Conn>& expected) {
  ASSERT_EQ(m.rowCount(), static_cast<int>(expected.size()));
  const int id = roleOf(m, "id"), host = roleOf(m, "host"), up = roleOf(m, "up");
  for (int r = 0; r < m.rowCount(); ++r) {
    const QModelIndex i = m.index(r, 0);
    ASSERT_EQ(i.data(id).toString().toStdString(), expected[r].id) << "row " << r;
    ASSERT_EQ(i.data(host).toString().toStdString(), expected[r].host) << "row " << r;
    ASSERT_EQ(i.data(up).toLongLong(), expected[r].up) << "row " << r;
  }
}

TEST(ListModelAdapter, RolesAreTheRecordFields) {
  ConnModel model(byId());
  const auto roles = model.roleNames();
  EXPECT_EQ(roles.value(KeyedListModel::kRowRole), "record");
  EXPECT_EQ(roles.value(KeyedListModel::kFirstFieldRole), "id");
  EXPECT_EQ(roles.value(KeyedListModel::kFirstFieldRole + 1), "host");
  EXPECT_EQ(roles.value(KeyedListModel::kFirstFieldRole + 2), "up");
  model.update(List<Conn>({{.id = "a", .host = "x", .up = 5}}));
  EXPECT_EQ(model.index(0).data(roleOf(model, "up")).metaType(), QMetaType::fromType<qlonglong>());
  EXPECT_EQ(model.get(0).value<RecordGadget<Conn>>().record().host, "x");
  EXPECT_FALSE(model.get(1).isValid());
  EXPECT_FALSE(model.index(0).data(Qt::DisplayRole).isValid());
}

TEST(ListModelAdapter, OnlyTheEditedRowsOfALargeListAreSignalled) {
  ConnModel model(byId());
  std::vector<Conn> rows = makeRows(2000);
  model.update(List<Conn>(rows));

  SignalCounts counts(model);
  std::vector<Conn> next = rows;
  for (int k = 0; k < 20; ++k) next[static_cast<std::size_t>(37 + k * 97)].up += 1000;  // 20 changed, spread out
  for (int k : {1900, 1500, 1000, 400, 3}) next.erase(next.begin() + k);                // 5 removed
  for (int k : {0, 250, 999, 1500, 1994})                                               // 5 inserted
    next.insert(next.begin() + k, Conn{.id = "new" + std::to_string(k), .host = "n", .up = -1});
  model.update(List<Conn>(next));

  EXPECT_EQ(counts.removed, 5);
  EXPECT_EQ(counts.inserted, 5);
  EXPECT_EQ(counts.changed, 20);
  EXPECT_EQ(counts.moved, 0);
  EXPECT_EQ(counts.resets, 0);
  EXPECT_EQ(counts.layouts, 0);
  expectShows(model, next);
}

TEST(ListModelAdapter, TheSameListOrAnEqualOneSignalsNothing) {
  ConnModel model(byId());
  List<Conn> rows(makeRows(50));
  model.update(rows);
  SignalCounts counts(model);
  model.update(rows);
  model.update(List<Conn>(makeRows(50)));
  EXPECT_EQ(counts.inserted + counts.removed + counts.moved + counts.changed + counts.resets, 0);
}

TEST(ListModelAdapter, ReorderingMovesOnlyTheRowsThatLeftTheirPlace) {
  struct Case {
    const char* name;
    std::function<void(std::vector<Conn>&)> edit;
    int moves;  // the fewest single-row moves that make the new order
  };
  const std::vector<Case> cases = {
      {"first to last", [](auto& v) { std::rotate(v.begin(), v.begin() + 1, v.end()); }, 1},
      {"last to first", [](auto& v) { std::rotate(v.rbegin(), v.rbegin() + 1, v.rend()); }, 1},
      {"one row two places down", [](auto& v) { std::rotate(v.begin() + 4, v.begin() + 5, v.begin() + 7); }, 1},
      {"two distant rows swapped", [](auto& v) { std::swap(v[2], v[15]); }, 2},
      {"reversed", [](auto& v) { std::reverse(v.begin(), v.end()); }, 19},
      {"moved and changed", [](auto& v) {
         std::rotate(v.begin(), v.begin() + 1, v.end());
         v.back().host = "changed";
       }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnModel model(byId());
    std::vector<Conn> rows = makeRows(20);
    model.update(List<Conn>(rows));
    SignalCounts counts(model);
    c.edit(rows);
    model.update(List<Conn>(rows));
    EXPECT_EQ(counts.moveCalls, c.moves);
    EXPECT_EQ(counts.inserted + counts.removed, 0);
    EXPECT_EQ(counts.resets + counts.layouts, 0);
    expectShows(model, rows);
  }
}

TEST(ListModelAdapter, AReorderOfManyRowsIsOneLayoutChange) {
  ConnModel model(byId());
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  std::vector<Conn> rows = makeRows(200);
  model.update(List<Conn>(rows));
  const QPersistentModelIndex followed(model.index(10));
  SignalCounts counts(model);

  std::reverse(rows.begin(), rows.end());
  rows[0].host = "changed";
  rows.erase(rows.begin() + 100);
  rows.push_back(Conn{.id = "new", .host = "n", .up = 0});
  model.update(List<Conn>(rows));

  EXPECT_EQ(counts.layouts, 1);
  EXPECT_EQ(counts.moveCalls, 0);
  EXPECT_EQ(counts.removed, 1);
  EXPECT_EQ(counts.inserted, 1);
  EXPECT_EQ(counts.changed, 1);
  EXPECT_EQ(counts.resets, 0);
  expectShows(model, rows);
  ASSERT_TRUE(followed.isValid());
  EXPECT_EQ(followed.data(roleOf(model, "id")).toString(), "c10") << "a persistent index follows its row";

  // Just past the limit of single moves: one row more than the limit moving
  // goes as a layout change, the limit itself as single moves.
  for (int moving : {KeyedListModel::kMaxSingleMoves, KeyedListModel::kMaxSingleMoves + 1}) {
    SCOPED_TRACE(moving);
    ConnModel m(byId());
    std::vector<Conn> base = makeRows(100);
    m.update(List<Conn>(base));
    SignalCounts c(m);
    std::rotate(base.begin(), base.begin() + moving, base.end());  // the first `moving` rows go to the end
    m.update(List<Conn>(base));
    EXPECT_EQ(c.moveCalls, moving > KeyedListModel::kMaxSingleMoves ? 0 : moving);
    EXPECT_EQ(c.layouts, moving > KeyedListModel::kMaxSingleMoves ? 1 : 0);
    expectShows(m, base);
  }
}

TEST(ListModelAdapter, EmptyAndFullListsInsertAndRemoveInOneRun) {
  ConnModel model(byId());
  SignalCounts counts(model);
  model.update(List<Conn>(makeRows(30)));
  EXPECT_EQ(counts.insertCalls, 1);
  EXPECT_EQ(counts.inserted, 30);
  model.update(List<Conn>());
  EXPECT_EQ(counts.removeCalls, 1);
  EXPECT_EQ(counts.removed, 30);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(counts.resets, 0);
}

TEST(ListModelAdapter, RowsWithTheSameKeyArePairedInOrder) {
  ConnModel model(byId());
  std::vector<Conn> rows = {{.id = "a", .host = "1", .up = 0}, {.id = "a", .host = "2", .up = 0}, {.id = "b", .host = "3", .up = 0}};
  model.update(List<Conn>(rows));
  SignalCounts counts(model);
  rows.erase(rows.begin() + 1);  // the second "a" goes: the first keeps its row
  model.update(List<Conn>(rows));
  EXPECT_EQ(counts.removed, 1);
  EXPECT_EQ(counts.changed, 0) << "the remaining \"a\" is paired with the first old one, which it equals";
  expectShows(model, rows);
}

// Every update of a mixed sequence keeps the model consistent by Qt's own rules.
TEST(ListModelAdapter, PassesTheItemModelTesterOverASequenceOfUpdates) {
  QStringList warnings;
  static QStringList* sink = nullptr;
  sink = &warnings;
  QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type != QtDebugMsg && type != QtInfoMsg) sink->append(msg);
  });

  ConnModel model(byId());
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  std::mt19937 random(20261227);
  std::vector<Conn> rows;
  int nextId = 0;
  auto fresh = [&] { return Conn{.id = "r" + std::to_string(nextId++), .host = "h", .up = 0}; };
  for (int i = 0; i < 60; ++i) rows.push_back(fresh());  // enough that a shuffle is a layout change
  for (int step = 0; step < 60; ++step) {
    SCOPED_TRACE(step);
    std::uniform_int_distribution<int> ops(0, 6);
    const int edits = 1 + step % 5;
    for (int e = 0; e < edits; ++e) {
      auto at = [&](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size ? size - 1 : 0)(random); };
      switch (rows.empty() ? 0 : ops(random)) {
        case 0: rows.insert(rows.begin() + static_cast<long>(rows.empty() ? 0 : at(rows.size() + 1)), fresh()); break;
        case 1: rows.erase(rows.begin() + static_cast<long>(at(rows.size()))); break;
        case 2: rows[at(rows.size())].up += 1; break;
        case 3: {
          const std::size_t from = at(rows.size()), to = at(rows.size());
          Conn moving = rows[from];
          rows.erase(rows.begin() + static_cast<long>(from));
          rows.insert(rows.begin() + static_cast<long>(std::min(to, rows.size())), moving);
          break;
        }
        case 4: std::shuffle(rows.begin(), rows.end(), random); break;
        case 5: rows.push_back(rows[at(rows.size())]); break;  // a second row with the same key
        case 6:
          if (step % 17 == 0) rows.clear();
          break;
      }
    }
    model.update(List<Conn>(rows));
    expectShows(model, rows);
  }
  qInstallMessageHandler(previous);
  EXPECT_THAT(warnings, testing::IsEmpty());
}

class ConnsNotifier : public Notifier<List<Conn>> {
 public:
  List<Conn> build() override { return List<Conn>(makeRows(3)); }
  void set(List<Conn> next) { setState(std::move(next)); }
};
const NotifierProvider<ConnsNotifier> connsProvider{"connsProvider"};

TEST(ListModelAdapter, FollowsAProviderAndQmlDelegatesReadTheRoles) {
  ProviderContainer c;
  ConnModel model(c, connsProvider, byId());
  EXPECT_EQ(model.rowCount(), 3);

  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(R"(
    import QtQml
    import QtQml.Models
    QtObject {
      id: root
      required property var rows
      property var hosts: []
      property Instantiator list: Instantiator {
        model: root.rows
        delegate: QtObject {
          required property string host
          required property int index
          required property var record
          property string text: index + ":" + host + ":" + record.up
        }
      }
      function texts() { let out = []; for (let i = 0; i < list.count; ++i) out.push(list.objectAt(i).text); return out.join(","); }
    })",
                    QUrl());
  std::unique_ptr<QObject> root(component.createWithInitialProperties({{"rows", QVariant::fromValue<QObject*>(&model)}}));
  ASSERT_TRUE(root) << component.errorString().toStdString();
  auto texts = [&] {
    QVariant out;
    QMetaObject::invokeMethod(root.get(), "texts", Q_RETURN_ARG(QVariant, out));
    return out.toString().toStdString();
  };
  EXPECT_EQ(texts(), "0:h0:0,1:h1:1,2:h2:2");

  SignalCounts counts(model);
  std::vector<Conn> next = makeRows(3);
  next[1].host = "moved";
  next.erase(next.begin());
  c.readNotifier(connsProvider)->set(List<Conn>(next));
  EXPECT_EQ(counts.removed, 1);
  EXPECT_EQ(counts.changed, 1);
  EXPECT_EQ(texts(), "0:moved:1,1:h2:2");
}

// What the keyed updates are for: a ListView keeps the delegates of the rows
// that were not touched, where a reset would build them all again.
TEST(ListModelAdapter, AListViewKeepsTheDelegatesOfUntouchedRows) {
  ConnModel model(byId());
  std::vector<Conn> rows = makeRows(50);
  model.update(List<Conn>(rows));

  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(R"(
    import QtQuick
    Window {
      width: 200; height: 400; visible: true
      property alias list: view
      ListView {
        id: view
        anchors.fill: parent
        delegate: Text {
          required property string host
          required property int up
          height: 20
          text: host + " " + up
        }
      }
    })",
                    QUrl());
  std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
  ASSERT_TRUE(window) << component.errorString().toStdString();
  auto* view = window->property("list").value<QQuickItem*>();
  view->setProperty("model", QVariant::fromValue<QObject*>(&model));
  window->grabWindow();  // lays the view out and renders one frame
  auto itemAt = [&](int row) {
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, row));
    return item;
  };
  std::vector<QQuickItem*> before;
  for (int r = 0; r < 10; ++r) before.push_back(itemAt(r));
  ASSERT_TRUE(before[9]) << "ten rows are on screen";

  rows[4].up = 99;                                               // changed on screen
  rows.insert(rows.begin() + 6, Conn{.id = "new", .host = "n", .up = 0});  // inserted on screen
  rows.erase(rows.begin() + 40);                                 // removed off screen
  model.update(List<Conn>(rows));
  window->grabWindow();

  for (int r = 0; r < 6; ++r) EXPECT_EQ(itemAt(r), before[static_cast<std::size_t>(r)]) << "row " << r;
  for (int r = 7; r < 11; ++r) EXPECT_EQ(itemAt(r), before[static_cast<std::size_t>(r - 1)]) << "row " << r;
  EXPECT_EQ(itemAt(4)->property("text").toString(), "h4 99");
  EXPECT_EQ(itemAt(6)->property("text").toString(), "n 0");
}

}  // namespace
}  // namespace qirvo::state
