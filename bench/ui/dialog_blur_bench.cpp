// Frames of a dialog over a page of 2,000 texts: the shared blur behind the
// dialog against the same dialog without blur (UI-thread time per rendered
// frame on the test display, Xvfb with OpenGL).
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <memory>

#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/navigator_context.h"
#include "app/ui/quick_setup.h"
#include "bench/support/ratio_reporter.h"

Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)

namespace {

using namespace qirvo::ui;

QUrl benchQml(const char* name) { return QUrl::fromLocalFile(QStringLiteral(QIRVO_BENCH_QML "/") + name); }

struct Scene {
  QQmlEngine engine;
  NavigatorKey key;
  std::unique_ptr<QQuickView> view;

  explicit Scene(bool blur) {
    engine.addImportPath(QStringLiteral("qrc:/"));
    view = std::make_unique<QQuickView>(&engine, nullptr);
    view->setInitialProperties({{QStringLiteral("navigatorKey"), QVariant::fromValue(&key)}});
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setSource(QUrl(QStringLiteral("qrc:/Qirvo/Ui/qml/RootView.qml")));
    view->resize(1000, 700);
    view->show();
    Navigator* navigator = navigatorOf(key);
    navigator->pushPage(benchQml("TextWall.qml"));
    RouteOptions options = appDialogOptions({});
    options.blur = blur;
    navigator->push(new Route(options, benchQml("BenchDialog.qml")));
    for (int i = 0; i < 30; ++i) frame();  // past the enter transition
  }
  void frame() {
    QSignalSpy swapped(view.get(), &QQuickWindow::frameSwapped);
    view->update();
    while (swapped.isEmpty()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
};

void runFrames(benchmark::State& state, bool blur) {
  Scene scene(blur);
  for (auto _ : state) scene.frame();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DialogFrame_SharedBlur(benchmark::State& state) { runFrames(state, true); }
void BM_DialogFrame_NoBlur(benchmark::State& state) { runFrames(state, false); }
BENCHMARK(BM_DialogFrame_SharedBlur)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DialogFrame_NoBlur)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::fprintf(stderr, "dialog_blur_bench needs a display (scripts/run-bench starts Xvfb)\n");
    return 0;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  prepareQuickUi();
  benchmark::Initialize(&argc, argv);
  qirvo::bench::RatioReporter reporter({{"BM_DialogFrame_SharedBlur", "BM_DialogFrame_NoBlur", "at most 2x"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}
