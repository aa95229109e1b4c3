// 2,000 list rows in a ListView, built and scrolled end to end a page per
// frame: the app's rows (plain, with subtitles, switches, trailing texts)
// against a bare ListView of one text per row of the same model (UI-thread
// time per pass on the test display).
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <memory>

#include "app/ui/quick_setup.h"
#include "app/ui/rows/list_item.h"
#include "bench/support/ratio_reporter.h"

Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)

namespace {

QUrl benchQml(const char* name) { return QUrl::fromLocalFile(QStringLiteral(QIRVO_BENCH_QML "/") + name); }

constexpr int kRows = 2000;

std::vector<qirvo::ui::ListItem> benchRows() {
  using namespace qirvo::ui;
  std::vector<ListItem> rows;
  rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    ListItem row{.title = QStringLiteral("Row %1").arg(i)};
    switch (i % 4) {
      case 0:
        row.onTap = [] {};
        break;
      case 1:
        row.subtitle = QStringLiteral("Subtitle of row %1").arg(i);
        break;
      case 2:
        row.delegate = SwitchDelegate{i % 8 == 2, [](bool) {}};
        break;
      default:
        row.trailing = QStringLiteral("info");
        row.leadingIcon = QStringLiteral("settings");
        break;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

struct Scene {
  QQmlEngine engine;
  qirvo::ui::ListItemModel rows;
  std::unique_ptr<QQuickView> view;

  explicit Scene(bool bare) {
    rows.setRows(benchRows(), {});
    engine.addImportPath(QStringLiteral("qrc:/"));
    view = std::make_unique<QQuickView>(&engine, nullptr);
    view->setInitialProperties({{QStringLiteral("rows"), QVariant::fromValue(&rows)},
                                {QStringLiteral("bare"), bare}});
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setSource(benchQml("RowsBench.qml"));
    view->resize(420, 720);
    view->show();
    for (int i = 0; i < 5; ++i) frame();
  }
  void frame() {
    QSignalSpy swapped(view.get(), &QQuickWindow::frameSwapped);
    view->update();
    while (swapped.isEmpty()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  QQuickItem* list() const { return view->rootObject()->findChild<QQuickItem*>(QStringLiteral("benchList")); }
  // Builds the list, scrolls it a page per frame to its end, and drops it.
  int pass() {
    view->rootObject()->setProperty("active", true);
    frame();
    QQuickItem* l = list();
    int frames = 1;
    // Until the first rows are laid out, the list has no height to scroll.
    while (l && l->property("contentHeight").toDouble() <= l->height() && frames < 50) {
      frame();
      ++frames;
    }
    while (l && !l->property("atYEnd").toBool() && frames < 1000) {
      l->setProperty("contentY", l->property("contentY").toDouble() + l->height());
      frame();
      ++frames;
    }
    view->rootObject()->setProperty("active", false);
    frame();
    return frames;
  }
};

void runPasses(benchmark::State& state, bool bare) {
  Scene scene(bare);
  int frames = 0;
  for (auto _ : state) frames = scene.pass();
  state.counters["frames"] = frames;
  if (frames < 100) state.SkipWithError("the list did not scroll: it was not laid out");
}

void BM_RowsPass_ListItem(benchmark::State& state) { runPasses(state, false); }
void BM_RowsPass_BareText(benchmark::State& state) { runPasses(state, true); }
BENCHMARK(BM_RowsPass_ListItem)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsPass_BareText)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::fprintf(stderr, "list_rows_bench needs a display (scripts/run-bench starts Xvfb)\n");
    return 0;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  qirvo::ui::prepareQuickUi();
  benchmark::Initialize(&argc, argv);
  qirvo::bench::RatioReporter reporter({{"BM_RowsPass_ListItem", "BM_RowsPass_BareText", "at most 4x"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}
