// Frames of a dialog over a page whose 2,000-row list scrolls underneath: the
// shared blur sampling its one-time snapshot of the page against the same blur
// sampling the live page (wall time per rendered frame on the test display,
// Xvfb with OpenGL, whatever render loop Qt picks there).
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/navigator_context.h"
#include "app/ui/quick_setup.h"
#include "bench/support/ratio_reporter.h"

Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)

namespace {

using namespace qirvo::ui;

QUrl benchQml(const char* name) { return QUrl::fromLocalFile(QStringLiteral(QIRVO_BENCH_QML "/") + name); }

// Items in the drawn tree (routes are laid out under layers they were not made in).
QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findItem(child, name)) return found;
  return nullptr;
}

struct Scene {
  QQmlEngine engine;
  NavigatorKey key;
  std::unique_ptr<QQuickView> view;
  QQuickItem* list = nullptr;
  // Counted on whatever thread renders.
  std::atomic<int> swapped{0};

  // False when the scene is not what the benchmark means to measure.
  bool build(bool blur, bool liveBlur) {
    engine.addImportPath(QStringLiteral("qrc:/"));
    view = std::make_unique<QQuickView>(&engine, nullptr);
    QObject::connect(view.get(), &QQuickWindow::frameSwapped, view.get(), [this] { ++swapped; },
                     Qt::DirectConnection);
    view->setInitialProperties({{QStringLiteral("navigatorKey"), QVariant::fromValue(&key)}});
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setSource(QUrl(QStringLiteral("qrc:/Qirvo/Ui/qml/RootView.qml")));
    if (!view->rootObject()) return false;
    view->resize(1000, 700);
    view->show();
    Navigator* navigator = navigatorOf(key);
    navigator->pushPage(benchQml("ScrollingRows.qml"));
    RouteOptions options = appDialogOptions({});
    options.blur = blur;
    navigator->push(new Route(options, benchQml("BenchDialog.qml")));
    for (int i = 0; i < 30; ++i) frame();  // past the enter transition
    QQuickItem* snapshot = findItem(view->contentItem(), QStringLiteral("dialogBlurSnapshot"));
    list = findItem(view->contentItem(), QStringLiteral("benchList"));
    if (!snapshot || !list || (navigator->blurRow() >= 0) != blur) {
      std::fprintf(stderr, "snapshot %p, list %p, blur row %d\n", static_cast<void*>(snapshot), static_cast<void*>(list),
                   navigator->blurRow());
      return false;
    }
    // The live form, as the blur was before the snapshot: the page under the
    // dialog drawn into the blur's source and blurred again every frame.
    if (liveBlur) {
      QQuickItem* filter = findItem(view->contentItem(), QStringLiteral("dialogBlurFilter"));
      if (!filter) return false;
      snapshot->setProperty("live", true);
      filter->setProperty("cached", false);
    }
    frame();
    return true;
  }
  void frame() {
    const int before = swapped;
    view->update();
    while (swapped == before) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  // The list moves on by a few pixels, then that frame is drawn.
  void scrollOneFrame() {
    const qreal end = list->property("contentHeight").toReal() - list->height();
    qreal y = list->property("contentY").toReal() + 7;
    if (y > end) y = 0;
    list->setProperty("contentY", y);
    frame();
  }
};

void runFrames(benchmark::State& state, bool blur, bool liveBlur) {
  Scene scene;
  if (!scene.build(blur, liveBlur)) {
    state.SkipWithError("the dialog, its blur snapshot or the list did not come up");
    return;
  }
  for (auto _ : state) scene.scrollOneFrame();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DialogOverScrollingList_SnapshotBlur(benchmark::State& state) { runFrames(state, true, false); }
void BM_DialogOverScrollingList_LiveBlur(benchmark::State& state) { runFrames(state, true, true); }
// For scale: the same dialog without a blur.
void BM_DialogOverScrollingList_NoBlur(benchmark::State& state) { runFrames(state, false, false); }
BENCHMARK(BM_DialogOverScrollingList_SnapshotBlur)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DialogOverScrollingList_LiveBlur)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DialogOverScrollingList_NoBlur)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::fprintf(stderr, "snapshot_blur_bench needs a display (scripts/run-bench starts Xvfb)\n");
    return 0;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  prepareQuickUi();
  return qirvo::bench::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_DialogOverScrollingList_SnapshotBlur", "BM_DialogOverScrollingList_LiveBlur", "below 1x"},
       {"BM_DialogOverScrollingList_SnapshotBlur", "BM_DialogOverScrollingList_NoBlur", ""}});
}
