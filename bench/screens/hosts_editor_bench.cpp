// The hosts editor's UI-thread time per update with 2,000 entries, against a
// bare ListView given the same rows by a reset in the same run (offscreen, a
// rendered frame after each update). The updates take turns: an edit (the
// write the entry dialog's answer makes), a move (a drop), a delete; the
// deleted entry is put back untimed. Only the changed rows may be signalled:
// the rows each update signals are counted, and a reset or a second row fails
// the run.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QStandardItemModel>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/screens/settings/key_value_list.h"
#include "app/screens/settings/settings_rules.h"
#include "app/state/provider/provider_bridge.h"
#include "app/state/provider/provider_container.h"
#include "app/state/stores/settings_providers.h"
#include "app/ui/quick_setup.h"
#include "bench/support/ratio_reporter.h"
#include "tests/support/memory_config_store.h"

Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_L10nPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_ScreensPlugin)

namespace {

using namespace qirvo;
using Hosts = decltype(config::ClashConfig::hosts);
constexpr int kEntries = 2000;

Hosts manyHosts() {
  Hosts::Storage s;
  for (int i = 0; i < kEntries; ++i)
    s.insert_or_assign("host-" + std::to_string(i) + ".test", "192.0.2." + std::to_string(i % 250));
  return Hosts(std::move(s));
}

// The next update of the turn: what the editor writes for it.
enum class Kind { edit, move, remove };
Kind kindOf(std::int64_t turn) { return static_cast<Kind>(turn % 3); }

Hosts nextHosts(const Hosts& hosts, std::int64_t turn) {
  const int count = static_cast<int>(hosts.size());
  const int at = static_cast<int>((turn * 7919) % count);
  auto keyAt = [&](int i) {
    auto it = hosts.begin();
    std::advance(it, i);
    return it->first;
  };
  switch (kindOf(turn)) {
    case Kind::edit: {
      const std::string key = keyAt(at);
      return screens::withHostEdited(hosts, key, key, "198.51.100." + std::to_string(turn % 250));
    }
    case Kind::move:
      return screens::withHostMoved(hosts, at, (at + count / 3) % (count + 1));
    case Kind::remove: {
      const std::string key = keyAt(at);
      return screens::withHostDeleted(hosts, key, *hosts.find(key));
    }
  }
  return hosts;
}

// Rows signalled by a model, by kind of signal; a reset counts all.
struct SignalledRows {
  explicit SignalledRows(QAbstractItemModel* model) {
    QObject::connect(model, &QAbstractItemModel::dataChanged,
                     [this](const QModelIndex& a, const QModelIndex& b) { rows += b.row() - a.row() + 1; });
    QObject::connect(model, &QAbstractItemModel::rowsInserted,
                     [this](const QModelIndex&, int a, int b) { rows += b - a + 1; });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved,
                     [this](const QModelIndex&, int a, int b) { rows += b - a + 1; });
    QObject::connect(model, &QAbstractItemModel::rowsMoved,
                     [this](const QModelIndex&, int a, int b, const QModelIndex&, int) { rows += b - a + 1; });
    QObject::connect(model, &QAbstractItemModel::modelReset, [this] { ++resets; });
    QObject::connect(model, &QAbstractItemModel::layoutChanged, [this] { ++resets; });
  }
  int rows = 0;
  int resets = 0;
};

// The editor's page in an offscreen window over a container with the memory
// settings store.
class EditorPage {
 public:
  EditorPage() {
    ui::prepareQuickUi();
    engine_.addImportPath(QStringLiteral("qrc:/"));
    new state::ProviderScope(container, engine_);
    const config::ClashConfig patch = container.read(state::clashConfigPatchProvider);
    store().setClashConfigPatch(patch.with(&config::ClashConfig::hosts, manyHosts()));
    view_ = std::make_unique<QQuickView>(&engine_, nullptr);
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->setInitialProperties({{QStringLiteral("variant"), QStringLiteral("hosts")}});
    view_->setSource(QUrl(QStringLiteral("qrc:/Qirvo/Screens/KeyValueListPage.qml")));
    if (!view_->rootObject()) qFatal("%s", qPrintable(view_->errors().value(0).toString()));
    view_->resize(800, 800);
    view_->show();
    editor = view_->rootObject()->findChild<screens::KeyValueListModel*>();
    if (!editor || editor->shown().size() != kEntries) qFatal("the editor does not show the hosts");
    frame();
  }
  void frame() { view_->grabWindow(); }
  state::ConfigStore& store() { return *container.readNotifier(state::configStoreProvider); }
  Hosts hosts() { return container.read(state::clashConfigPatchProvider).hosts; }
  void write(const Hosts& hosts) {
    store().setClashConfigPatch(container.read(state::clashConfigPatchProvider).with(&config::ClashConfig::hosts, hosts));
  }
  // The rows the editor's list holds (built, shown or not).
  int builtRows() {
    auto* list = view_->rootObject()->findChild<QQuickItem*>(QStringLiteral("kv-list"));
    auto* content = list ? qvariant_cast<QQuickItem*>(list->property("contentItem")) : nullptr;
    int n = 0;
    if (content)
      for (QQuickItem* child : content->childItems())
        if (child->objectName().startsWith(QStringLiteral("reorderableRow:"))) ++n;
    return n;
  }

  state::ProviderContainer container{{state::configStoreProvider.overrideWith(test::memoryConfigStore())}};
  screens::KeyValueListModel* editor = nullptr;

 private:
  QQmlEngine engine_;
  std::unique_ptr<QQuickView> view_;
};

void BM_HostsEditorUpdate(benchmark::State& state) {
  EditorPage page;
  SignalledRows signalled(page.editor->entries());
  std::int64_t turn = 0;
  int worst = 0, unsignalled = 0, resets = 0;
  for (auto _ : state) {
    const Hosts before = page.hosts();
    const Kind kind = kindOf(turn);
    signalled.rows = 0;
    signalled.resets = 0;
    if (kind == Kind::edit) {
      page.write(nextHosts(before, turn));
    } else {
      const int count = static_cast<int>(before.size());
      const int at = static_cast<int>((turn * 7919) % count);
      if (kind == Kind::move) page.editor->move(at, (at + count / 3) % (count + 1));
      else page.editor->remove(at);
    }
    QCoreApplication::processEvents();
    page.frame();
    state.PauseTiming();
    worst = std::max(worst, signalled.rows);
    resets += signalled.resets;
    if (signalled.rows == 0) ++unsignalled;
    if (kind == Kind::remove) {  // the entry back at its place
      page.write(before);
      QCoreApplication::processEvents();
      page.frame();
    }
    ++turn;
    state.ResumeTiming();
  }
  state.counters["rows_per_update_max"] = worst;
  state.counters["updates_unsignalled"] = unsignalled;
  state.counters["rows_built"] = page.builtRows();
  if (resets > 0) state.SkipWithError("an update reset the list");
  else if (worst > 1) state.SkipWithError("an update signalled rows that did not change");
}

// A ListView over a plain model, a delegate of two texts, reset with the rows
// the editor shows after each update.
class BareList {
 public:
  explicit BareList(QAbstractItemModel* model) {
    QQmlComponent component(&engine_);
    component.setData(R"(
      import QtQuick
      Window {
        width: 800; height: 800; visible: true
        property alias model: list.model
        ListView {
          id: list
          anchors.fill: parent
          reuseItems: true
          delegate: Column {
            required property string hostKey
            required property string hostValue
            width: ListView.view.width
            Text { text: hostKey; font.pixelSize: 15 }
            Text { text: hostValue; font.pixelSize: 13 }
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

void reset(QStandardItemModel& model, const Hosts& hosts) {
  model.clear();
  for (const auto& [key, value] : hosts) {
    auto* item = new QStandardItem;
    item->setData(QString::fromStdString(key), Qt::UserRole + 1);
    item->setData(QString::fromStdString(value), Qt::UserRole + 2);
    model.appendRow(item);
  }
}

void BM_HostsBareReset(benchmark::State& state) {
  QStandardItemModel bare;
  bare.setItemRoleNames({{Qt::UserRole + 1, "hostKey"}, {Qt::UserRole + 2, "hostValue"}});
  Hosts hosts = manyHosts();
  reset(bare, hosts);
  BareList view(&bare);
  std::int64_t turn = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const Hosts before = hosts;
    const Kind kind = kindOf(turn);
    const Hosts next = nextHosts(before, turn);
    state.ResumeTiming();
    reset(bare, next);
    view.frame();
    state.PauseTiming();
    hosts = kind == Kind::remove ? before : next;
    if (kind == Kind::remove) {
      reset(bare, hosts);
      view.frame();
    }
    ++turn;
    state.ResumeTiming();
  }
}

BENCHMARK(BM_HostsEditorUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostsBareReset)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);
  return qirvo::bench::runBenchmarksWithRatios(
      argc, argv, {{"BM_HostsEditorUpdate", "BM_HostsBareReset", "the update at most 5 ms"}});
}
