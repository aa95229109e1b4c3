// One update of a 2,000-row list (20 rows changed, 5 inserted, 5 removed)
// through the keyed list model against the same update as a model reset: the
// model alone, and with a ListView showing it (UI-thread time to the next
// rendered frame, software renderer, offscreen).
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "app/state/provider/list_model_adapter.h"
#include "bench/support/ratio_reporter.h"

namespace {

using qirvo::records::List;
using qirvo::state::KeyedListModel;
using qirvo::state::ListModelAdapter;

struct Conn {
  std::string id;
  std::string host;
  std::int64_t up = 0;
  QIRVO_RECORD(Conn, id, host, up)
};

List<Conn> before() {
  std::vector<Conn> rows;
  for (int i = 0; i < 2000; ++i) rows.push_back({.id = "c" + std::to_string(i), .host = "host" + std::to_string(i), .up = i});
  return List<Conn>(std::move(rows));
}

List<Conn> after(const List<Conn>& base) {
  std::vector<Conn> rows = base.toVector();
  for (int k = 0; k < 20; ++k) rows[static_cast<std::size_t>(5 + k * 97)].up += 1000;
  for (int k : {1900, 1500, 1000, 400, 3}) rows.erase(rows.begin() + k);
  for (int k : {0, 12, 999, 1500, 1994}) rows.insert(rows.begin() + k, Conn{.id = "n" + std::to_string(k), .host = "new", .up = -1});
  return List<Conn>(std::move(rows));
}

// The baseline: the same rows and roles, replaced by a reset on every update.
class ResetListModel : public ListModelAdapter<Conn, std::string> {
 public:
  ResetListModel() : ListModelAdapter([](const Conn& c) { return c.id; }) {}
  void reset(const List<Conn>& next) {
    beginResetModel();
    shown_ = next;
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= static_cast<int>(shown_.size())) return {};
    const Conn& c = shown_[static_cast<std::size_t>(index.row())];
    switch (role - kFirstFieldRole) {
      case 0: return qirvo::state::gadgetFieldVariant(c.id);
      case 1: return qirvo::state::gadgetFieldVariant(c.host);
      case 2: return qirvo::state::gadgetFieldVariant(c.up);
      default: return {};
    }
  }

 private:
  List<Conn> shown_;
};

// The same rows in another order: every row but a few moves.
List<Conn> shuffled(const List<Conn>& base) {
  std::vector<Conn> rows = base.toVector();
  std::reverse(rows.begin(), rows.end());
  return List<Conn>(std::move(rows));
}

const List<Conn>& listA() {
  static const List<Conn> a = before();
  return a;
}
const List<Conn>& listB() {
  static const List<Conn> b = after(listA());
  return b;
}

template <class Apply>
void alternate(benchmark::State& state, Apply apply) {
  bool toB = true;
  for (auto _ : state) {
    apply(toB ? listB() : listA());
    toB = !toB;
  }
}

void BM_KeyedUpdate(benchmark::State& state) {
  ListModelAdapter<Conn, std::string> model([](const Conn& c) { return c.id; });
  model.update(listA());
  alternate(state, [&](const List<Conn>& next) { model.update(next); });
}

void BM_ResetUpdate(benchmark::State& state) {
  ResetListModel model;
  model.reset(listA());
  alternate(state, [&](const List<Conn>& next) { model.reset(next); });
}

// A ListView of the model in an offscreen window; each update is followed by
// a rendered frame.
class ShownList {
 public:
  explicit ShownList(QAbstractItemModel* model) {
    QQmlComponent component(&engine_);
    component.setData(R"(
      import QtQuick
      Window {
        width: 400; height: 800; visible: true
        property alias model: list.model
        ListView {
          id: list
          anchors.fill: parent
          reuseItems: true
          delegate: Item {
            required property string id
            required property string host
            required property int up
            width: ListView.view.width; height: 20
            Text { text: id + " " + host + " " + up }
          }
        }
      })",
                      QUrl());
    window_.reset(qobject_cast<QQuickWindow*>(component.create()));
    if (!window_) qFatal("%s", qPrintable(component.errorString()));
    window_->setProperty("model", QVariant::fromValue<QObject*>(model));
    frame();
  }
  void frame() { window_->grabWindow(); }

 private:
  QQmlEngine engine_;
  std::unique_ptr<QQuickWindow> window_;
};

void BM_KeyedUpdateShown(benchmark::State& state) {
  ListModelAdapter<Conn, std::string> model([](const Conn& c) { return c.id; });
  model.update(listA());
  ShownList view(&model);
  alternate(state, [&](const List<Conn>& next) {
    model.update(next);
    view.frame();
  });
}

void BM_ResetUpdateShown(benchmark::State& state) {
  ResetListModel model;
  model.reset(listA());
  ShownList view(&model);
  alternate(state, [&](const List<Conn>& next) {
    model.reset(next);
    view.frame();
  });
}

void BM_ReorderShown(benchmark::State& state) {
  static const List<Conn> reordered = shuffled(listA());
  ListModelAdapter<Conn, std::string> model([](const Conn& c) { return c.id; });
  model.update(listA());
  ShownList view(&model);
  bool flip = true;
  for (auto _ : state) {
    model.update(flip ? reordered : listA());
    view.frame();
    flip = !flip;
  }
}

void BM_ReorderResetShown(benchmark::State& state) {
  static const List<Conn> reordered = shuffled(listA());
  ResetListModel model;
  model.reset(listA());
  ShownList view(&model);
  bool flip = true;
  for (auto _ : state) {
    model.reset(flip ? reordered : listA());
    view.frame();
    flip = !flip;
  }
}

void BM_FrameOnly(benchmark::State& state) {
  ListModelAdapter<Conn, std::string> model([](const Conn& c) { return c.id; });
  model.update(listA());
  ShownList view(&model);
  for (auto _ : state) view.frame();
}

BENCHMARK(BM_KeyedUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResetUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyedUpdateShown)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResetUpdateShown)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReorderShown)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReorderResetShown)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);
  return qirvo::bench::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_KeyedUpdate", "BM_ResetUpdate", ""},
       {"BM_KeyedUpdateShown", "BM_ResetUpdateShown", "below 1x"},
       {"BM_KeyedUpdateShown", "BM_FrameOnly", ""},
       {"BM_ReorderShown", "BM_ReorderResetShown", ""}});
}
