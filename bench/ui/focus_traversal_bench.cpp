// One arrow key on the TV layout: the directional move among 1,000 focus
// leaves (a 40 x 25 grid of Qt Quick items) against Qt's own tab-chain step,
// nextItemInFocusChain, over the same items in the same run. Each iteration is
// one key: the move right and the move back alternate, so focus stays inside
// the grid.
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "app/ui/focus/focus_tree.h"
#include "app/ui/focus/quick_focus_tree.h"
#include "bench/support/ratio_reporter.h"

namespace {

struct Grid {
  QQuickWindow window;
  std::vector<QQuickItem*> leaves;

  Grid() {
    window.resize(1600, 1000);
    QQuickItem* page = new QQuickItem(window.contentItem());
    page->setSize(QSizeF(1600, 1000));
    for (int r = 0; r < 25; ++r)
      for (int c = 0; c < 40; ++c) {
        auto* leaf = new QQuickItem(page);
        leaf->setPosition(QPointF(c * 40, r * 40));
        leaf->setSize(QSizeF(32, 32));
        leaf->setActiveFocusOnTab(true);
        leaves.push_back(leaf);
      }
    // Mid-grid, so both directions have somewhere to go.
    leaves[12 * 40 + 20]->forceActiveFocus();
  }
};

void BM_DirectionalMove(benchmark::State& state) {
  Grid grid;
  qirvo::ui::QuickFocusTree tree(&grid.window);
  bool right = true;
  for (auto _ : state) {
    const bool moved =
        qirvo::ui::moveFocusInDirection(tree, right ? qirvo::ui::FocusDirection::Right : qirvo::ui::FocusDirection::Left);
    if (!moved) state.SkipWithError("focus did not move");
    right = !right;
  }
}

void BM_TabChainStep(benchmark::State& state) {
  Grid grid;
  bool forward = true;
  for (auto _ : state) {
    QQuickItem* next = grid.window.activeFocusItem()->nextItemInFocusChain(forward);
    if (!next) state.SkipWithError("no next item");
    next->forceActiveFocus(Qt::TabFocusReason);
    forward = !forward;
  }
}

BENCHMARK(BM_DirectionalMove)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TabChainStep)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // No window is shown: the items only need their scene geometry and focus.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  qirvo::bench::RatioReporter reporter({{"BM_DirectionalMove", "BM_TabChainStep", "at most 1 ms"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}
