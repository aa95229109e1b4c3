// Frames of the message overlay: three cards entering (each blurred with sigma
// 8 (1 - t)) against the same cards at rest without blur, over a page of texts
// (UI-thread time per rendered frame on the test display).
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <memory>

#include "app/ui/quick_setup.h"
#include "bench/support/ratio_reporter.h"

Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)

namespace {

QUrl benchQml(const char* name) { return QUrl::fromLocalFile(QStringLiteral(QIRVO_BENCH_QML "/") + name); }

struct Scene {
  QQmlEngine engine;
  std::unique_ptr<QQuickView> view;

  explicit Scene(double t) {
    engine.addImportPath(QStringLiteral("qrc:/"));
    view = std::make_unique<QQuickView>(&engine, nullptr);
    view->setInitialProperties({{QStringLiteral("t"), t}});
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setSource(benchQml("CardsBench.qml"));
    view->resize(1000, 700);
    view->show();
    for (int i = 0; i < 10; ++i) frame();
  }
  void frame() {
    QSignalSpy swapped(view.get(), &QQuickWindow::frameSwapped);
    view->update();
    while (swapped.isEmpty()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
};

void runFrames(benchmark::State& state, double t) {
  Scene scene(t);
  for (auto _ : state) scene.frame();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CardsFrame_Entering(benchmark::State& state) { runFrames(state, 0.5); }
void BM_CardsFrame_AtRest(benchmark::State& state) { runFrames(state, 1.0); }
BENCHMARK(BM_CardsFrame_Entering)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardsFrame_AtRest)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::fprintf(stderr, "message_cards_bench needs a display (scripts/run-bench starts Xvfb)\n");
    return 0;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  qirvo::ui::prepareQuickUi();
  benchmark::Initialize(&argc, argv);
  qirvo::bench::RatioReporter reporter({{"BM_CardsFrame_Entering", "BM_CardsFrame_AtRest", "at most 2x"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}
