// The proxies page's list while it scrolls: 50 groups of 100 proxies, all
// unfolded, at logical 1000 (four columns), on the test display with the
// threaded render loop. One pass scrolls from the top to the end and back by a
// fixed step per frame while full latency tests sweep every proxy one after
// another (a fake core answers each after a seeded 1-3 ms) and one group folds
// and unfolds again on the way down. The baseline is a bare QML ListView of
// the same 5,050 rows (the delay from a role, changed by dataChanged) given the
// same sweeps and the same number of frames, in the same run.
//
// Measured per frame: the UI thread's busy time, from each wake-up of its
// event loop to the next time it blocks, summed between two afterAnimating
// signals, as the thread's CPU time (the goal) and as wall time. Printed: max,
// p99 and mean for both lists, the page's over the baseline's, and the frames
// over 16 ms (goal: none, so the longest is under 16 ms).
#include <QAbstractEventDispatcher>
#include <QAbstractListModel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <QCoroTimer>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/proxies/delay/delay_test.h"
#include "app/proxies/proxies_providers.h"
#include "app/proxies/proxy_selection_service.h"
#include "app/proxies/view/proxies_list_controller.h"
#include "app/proxies/view/proxies_page_model.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/derived/proxy_view_providers.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/format/measure.h"
#include "app/ui/quick_setup.h"
#include "bench/support/goal.h"
#include "tests/app/state/derived/settings_fixture.h"

// The modules are linked statically; these references pull their plugins in, so that the imports
// in the page's QML text below resolve.
Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_L10nPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_ProxiesPlugin)

namespace {

using namespace qirvo;
using records::List;

constexpr int kGroups = 50;
constexpr int kPerGroup = 100;
// One pass is twice this, 1,800 steps. The scroll step follows from it, so a longer list scrolls
// faster and does not take more frames.
constexpr int kFramesPerWay = 900;
constexpr int kWidth = 1000;
constexpr int kHeight = 800;
constexpr double kFrameBudgetMs = 16;
constexpr const char* kTestUrl = "http://127.0.0.1:9/generate_204";

// Names are unique over all groups, which BareRows needs to find a row by name. Group 3, proxy 7
// is "Node 3-7" with the flag in front; proxy 8 has no flag.
std::string proxyName(int g, int p) {
  // Some names carry a flag, as subscriptions' names do.
  return (p % 7 == 0 ? "🇯🇵 " : "") + std::string("Node ") + std::to_string(g) + "-" + std::to_string(p);
}

std::vector<proxies::Group> benchGroups() {
  std::vector<proxies::Group> groups;
  for (int g = 0; g < kGroups; ++g) {
    std::vector<proxies::Proxy> all;
    for (int p = 0; p < kPerGroup; ++p) {
      proxies::Proxy proxy;
      proxy.name = proxyName(g, p);
      proxy.type = "Shadowsocks";
      // Every fifth proxy carries two chips, so 20 of a group's 100 cards have more to lay out
      // than the rest.
      if (p % 5 == 0) {
        records::Json chips = records::Json::array();
        chips.push_back({{"content", "IPLC"}, {"color", "#C62828"}});
        chips.push_back({{"content", "x1.5"}, {"color", "#1565C0"}});
        proxy.clientExtra = records::Map<std::string, records::OpenJson>{{"chips", records::OpenJson(chips)}};
      }
      all.push_back(std::move(proxy));
    }
    proxies::Group group;
    group.name = "Group " + std::to_string(g);
    // Has to be read before the next line moves the vector away.
    group.now = all.front().name;
    group.all = List<proxies::Proxy>(std::move(all));
    groups.push_back(std::move(group));
  }
  return groups;
}

// The fake core: each latency test answers after a seeded 1-3 ms with a
// seeded delay.
struct FakeCore {
  // The seed is fixed and each benchmark makes its own FakeCore, so the page and the baseline draw
  // from the same sequence.
  std::mt19937 random{20261228};
  int answered = 0;
  // The strings are taken by value: the coroutine is suspended over the wait, and references to
  // the caller's strings might not last that long.
  QCoro::Task<proxies::Delay> measure(std::string url, std::string name) {
    std::uniform_int_distribution<int> wait(1, 3), value(40, 900);
    // Both draws happen before the wait, so the sequence follows the order of the calls and not
    // the order in which the timers fire.
    const int ms = wait(random);
    const std::int64_t delay = value(random);
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
    ++answered;
    proxies::Delay d;
    d.name = std::move(name);
    d.url = std::move(url);
    d.value = delay;
    co_return d;
  }
  proxies::DelayTestCoordinator::Measure asMeasure() {
    // Holds this FakeCore by address, so it has to outlive the controller that gets the function.
    return [this](std::string url, std::string name) { return measure(std::move(url), std::move(name)); };
  }
};

// The UI thread's busy time per frame: awake to aboutToBlock, summed between
// two afterAnimating signals of the window. Kept twice: as the thread's own
// CPU time (what its work costs; a wait for the render thread to take the
// frame, or another process on the core, adds nothing) and as wall time
// (everything while it was awake, that wait included).
class FrameMeter : public QObject {
 public:
  // Has to be made on the UI thread with the application running, since instance() gives the
  // calling thread's dispatcher. The direct connections read the clocks inside the signal itself;
  // a queued one would read them a loop pass late.
  explicit FrameMeter(QQuickWindow& window) {
    auto* dispatcher = QAbstractEventDispatcher::instance();
    connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] {
      // The dispatcher may report awake again without having blocked; the first report keeps the
      // start of the span.
      if (awake_) return;
      awake_ = true;
      wallAt_ = clock_.nsecsElapsed();
      cpuAt_ = threadCpuNs();
    }, Qt::DirectConnection);
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      // Pairs with the check above: a block without a recorded wake-up has no start to subtract.
      if (!awake_) return;
      awake_ = false;
      wall_ += clock_.nsecsElapsed() - wallAt_;
      cpu_ += threadCpuNs() - cpuAt_;
    }, Qt::DirectConnection);
    connect(&window, &QQuickWindow::afterAnimating, this, [this] { frameEnds(); }, Qt::DirectConnection);
    // Started last, which is early enough: the handlers run from the event loop, after the
    // constructor has returned.
    clock_.start();
  }
  // Each frame's busy time in milliseconds; the first afterAnimating opens the first frame.
  const std::vector<double>& cpuFrames() const { return cpuFrames_; }
  const std::vector<double>& wallFrames() const { return wallFrames_; }
  // Called once the frame is booked and the sums are reset, so the work done here counts towards
  // the frame that follows.
  std::function<void()> onFrame;

 private:
  static qint64 threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<qint64>(t.tv_sec) * 1000000000 + t.tv_nsec;
  }
  void frameEnds() {
    const qint64 wallNow = clock_.nsecsElapsed(), cpuNow = threadCpuNs();
    // afterAnimating comes while the thread is awake, so the span still open is added by hand.
    // With 2 ms in closed spans and a wake-up 3 ms ago, the frame gets 5 ms.
    const qint64 wall = wall_ + (awake_ ? wallNow - wallAt_ : 0);
    const qint64 cpu = cpu_ + (awake_ ? cpuNow - cpuAt_ : 0);
    // The first signal has no frame before it, only the set-up since the meter was made, so
    // nothing is stored for it.
    if (opened_) {
      wallFrames_.push_back(static_cast<double>(wall) / 1e6);
      cpuFrames_.push_back(static_cast<double>(cpu) / 1e6);
    }
    opened_ = true;
    wall_ = cpu_ = 0;
    // The open span starts anew here; otherwise aboutToBlock would add the part just booked to the
    // next frame as well.
    wallAt_ = wallNow;
    cpuAt_ = cpuNow;
    if (onFrame) onFrame();
  }
  QElapsedTimer clock_;
  bool awake_ = false;
  qint64 wallAt_ = 0, cpuAt_ = 0;
  qint64 wall_ = 0, cpu_ = 0;
  bool opened_ = false;
  std::vector<double> cpuFrames_, wallFrames_;
};

// Times are in milliseconds. The names without a prefix hold CPU time and those starting with wall
// hold the time awake; step is in pixels.
struct Figures {
  double max = 0, p99 = 0, mean = 0;
  int over = 0;
  std::size_t frames = 0;
  int sweeps = 0;
  double step = 0;
  double wallMax = 0, wallP99 = 0, wallMean = 0;
  int wallOver = 0;
  std::string slowest;  // "frame:ms" of the slowest frames, by CPU
};

// Takes a copy because it sorts: the meter's own vector has to keep the frames in the order they
// came.
Figures figuresOf(std::vector<double> frames) {
  Figures f;
  // No frames gives all zeros; report() tests for those before it divides.
  if (frames.empty()) return f;
  std::sort(frames.begin(), frames.end());
  f.frames = frames.size();
  f.max = frames.back();
  // The value at index floor(0.99 n) of the ascending list. With 1,799 frames that is index 1781,
  // which leaves 17 frames above it.
  f.p99 = frames[std::min(frames.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(frames.size())))];
  double sum = 0;
  for (double ms : frames) {
    sum += ms;
    // Strictly over the budget: a frame of exactly 16 ms does not count.
    if (ms > kFrameBudgetMs) ++f.over;
  }
  f.mean = sum / static_cast<double>(frames.size());
  return f;
}

Figures figuresOf(const FrameMeter& meter, int sweeps, double step) {
  Figures f = figuresOf(meter.cpuFrames());
  const Figures wall = figuresOf(meter.wallFrames());
  f.wallMax = wall.max;
  f.wallP99 = wall.p99;
  f.wallMean = wall.mean;
  f.wallOver = wall.over;
  f.sweeps = sweeps;
  f.step = step;
  // Sorts frame numbers instead of times, so that a slow frame can be traced to what happened in
  // it. Entry k covers the work from the driver's step k on, as the first signal stores nothing
  // but already makes step 0: the fold at step 300 shows up as frame 300.
  std::vector<std::size_t> order(meter.cpuFrames().size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const std::size_t n = std::min<std::size_t>(8, order.size());
  // Only the first n places are put in order, slowest first; the rest stay unsorted.
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n), order.end(),
                    [&](std::size_t a, std::size_t b) { return meter.cpuFrames()[a] > meter.cpuFrames()[b]; });
  char buf[32];
  for (std::size_t k = 0; k < n; ++k) {
    // Gives text such as "300:9.4 330:8.1", with a space before every entry but the first.
    std::snprintf(buf, sizeof buf, "%s%zu:%.1f", k ? " " : "", order[k], meter.cpuFrames()[order[k]]);
    f.slowest += buf;
  }
  return f;
}

void count(benchmark::State& state, const Figures& f, int answers) {
  state.counters["frames"] = static_cast<double>(f.frames);
  state.counters["max_ms"] = f.max;
  state.counters["p99_ms"] = f.p99;
  state.counters["mean_ms"] = f.mean;
  state.counters["over_16ms"] = f.over;
  state.counters["wall_max_ms"] = f.wallMax;
  state.counters["wall_mean_ms"] = f.wallMean;
  state.counters["sweeps"] = f.sweeps;
  state.counters["answers"] = answers;
}

// Outlive the benchmarks for report(). One stays empty when its benchmark was filtered out or gave
// up before its pass.
std::optional<Figures> gPage, gBare;

// Full tests one after another until told to stop.
QCoro::Task<> sweepUntilStopped(std::function<QCoro::Task<>()> once, const bool* stop, int* sweeps, bool* ended) {
  // The flag is read between sweeps, so a sweep already begun runs to its end. The pointers lead
  // into the caller's locals, which is why the caller has to wait for *ended before it returns.
  while (!*stop) {
    auto run = once();
    co_await std::move(run);
    ++*sweeps;
  }
  *ended = true;
}

// Scrolls `flick` to the end and back, a fixed step each frame, and calls
// `atFrame` with the frame's number before each step.
class ScrollDriver {
 public:
  // `extent`: the content's height when the view's own is an estimate.
  ScrollDriver(QQuickWindow& window, QQuickItem& flick, FrameMeter& meter, std::function<void(int)> atFrame = {},
               std::optional<double> extent = std::nullopt)
      : window_(window), flick_(flick), atFrame_(std::move(atFrame)) {
    // Read once, at the start: the end of the scroll does not move when a group folds later.
    // Content shorter than the view gives 0, not a negative range.
    maxY_ = std::max(0.0, extent.value_or(flick.property("contentHeight").toDouble()) - flick.height());
    // For the bare list this is (202,800 - 800) / 900, about 224.4 px a frame.
    step_ = maxY_ / kFramesPerWay;
    // The meter keeps this object's address, so the driver must stay where it is and live as long
    // as the window's events are processed.
    meter.onFrame = [this] { frame(); };
  }
  bool done() const { return frame_ >= 2 * kFramesPerWay; }
  double step() const { return step_; }

 private:
  void frame() {
    // After the last step no further update is requested from here, so the driver stops feeding
    // frames while the last sweep runs out.
    if (done()) return;
    if (atFrame_) atFrame_(frame_);
    // Steps from where the view stands and not from frame_ * step_, so a shift the view makes by
    // itself, such as when a group folds, is kept and not undone.
    const double y = flick_.property("contentY").toDouble();
    const bool down = frame_ < kFramesPerWay;
    flick_.setProperty("contentY", std::clamp(y + (down ? step_ : -step_), 0.0, maxY_));
    ++frame_;
    // Asks for the next frame, whose afterAnimating calls this again. The chain does not start by
    // itself: the benchmarks request the first frame.
    window_.update();
  }
  QQuickWindow& window_;
  QQuickItem& flick_;
  std::function<void(int)> atFrame_;
  double maxY_ = 0;
  double step_ = 0;
  int frame_ = 0;
};

class Window {
 public:
  Window(QQmlEngine& engine, const QByteArray& qml) {
    window_.resize(kWidth, kHeight);
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/bench/ProxiesBenchHost.qml")));
    root_.reset(qobject_cast<QQuickItem*>(component.create()));
    // create() gives null for QML that does not load; without the root no figure would mean
    // anything, so the process ends with the QML error.
    if (!root_) qFatal("%s", qPrintable(component.errorString()));
    // Sets the visual parent, which is what gets the item drawn; root_ stays the owner.
    root_->setParentItem(window_.contentItem());
    root_->setSize(QSizeF(kWidth, kHeight));
    window_.show();
  }
  // The item goes first, while the window it is shown in still exists.
  ~Window() { root_.reset(); }
  QQuickWindow& window() { return window_; }
  QQuickItem* root() const { return root_.get(); }
  // Searches by objectName and gives null when nothing matches; the callers test for that.
  QQuickItem* find(const char* name) const { return root_->findChild<QQuickItem*>(QString::fromLatin1(name)); }
  // Runs the event loop for a fixed time, for work with no signal to wait for; it does not check
  // that the view is ready.
  void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  // Tests done() between passes of the event loop, so it may overshoot by the events of one pass.
  void runUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  }

 private:
  QQuickWindow window_;
  std::unique_ptr<QQuickItem> root_;
};

void BM_ProxiesPage(benchmark::State& state) {
  // Declared before the container, whose delay service calls into it, and so destroyed after it.
  FakeCore core;
  qirvo::test::SettingsContainer settings({proxies::delayTestServiceProvider.overrideWith([&core](state::Ref& ref) {
    // The callbacks below run long after this factory has returned, so they keep the container's
    // address and not the ref.
    state::ProviderContainer* c = &ref.container();
    return std::make_shared<proxies::DelayTestController>(
        ref.read(proxies::proxySelectionServiceProvider),
        proxies::DelayTestKeyBuilder::Sources{
            .currentGroups = [c] { return c->read(state::runtimeAppStateProvider).groups; },
            .realTestUrl = [](const std::optional<std::string>&) { return std::string(kTestUrl); }},
        core.asMeasure(), [c] { c->readNotifier(state::runtimeAppStateProvider)->bumpSortNum(); });
  })});
  state::ProviderContainer& c = settings.container;
  QQmlEngine engine;
  ui::prepareQuickUi();
  engine.addImportPath(QStringLiteral("qrc:/"));
  new state::ProviderScope(c, engine);
  c.readNotifier(ui::measureProvider)
      ->set(std::make_shared<ui::Measure>(ui::TextTheme::fromBase(QGuiApplication::font()), 1.0,
                                          std::make_shared<ui::MeasureCache>()));
  settings.editAppSetting([](state::AppSettingProps& a) { a.testUrl = kTestUrl; });
  state::Size size;
  size.width = kWidth;
  size.height = kHeight;
  // The same size as the window, with no side bar width taken off, so the layout computes its
  // columns for the full 1,000 px.
  settings.runtime()->setViewSize(size);
  settings.runtime()->setSideWidth(0);
  const std::vector<proxies::Group> groups = benchGroups();
  settings.runtime()->setGroups(List<proxies::Group>(groups));
  std::vector<std::string> names;
  for (const proxies::Group& g : groups) names.push_back(g.name);
  // Unfolds all 50 groups, so the scroll passes the 5,000 proxies and not just the headers.
  settings.selection()->setUnfoldSet(records::Set<std::string>(names));

  Window w(engine, R"(
      import QtQuick
      import Qirvo.Ui
      import Qirvo.Proxies
      Item { ProxiesListView { anchors.fill: parent } })");
  // Gives the list time to load and lay itself out before its controller and height are read.
  w.settle(500);
  auto* controller = w.root()->findChild<proxies::ProxiesListController*>();
  QQuickItem* flick = w.find("proxies_list");
  if (!controller || !flick || !controller->layout()) {
    state.SkipWithError("the list did not show");
    return;
  }
  // With nothing to scroll the step would be 0 and the frames would measure a list standing still.
  if (flick->property("contentHeight").toDouble() <= kHeight) {
    state.SkipWithError("the list is not taller than the window");
    return;
  }
  // Sweeps start through the page's own model, so its share of the work falls into the measured
  // frames.
  proxies::ProxiesPageModel page(c);
  for (auto _ : state) {
    FrameMeter meter(w.window());
    std::string folded;
    ScrollDriver driver(w.window(), *flick, meter, [&](int frame) {
      // A group about a screen below the viewport folds, and unfolds again
      // as it comes into view.
      if (frame == kFramesPerWay / 3) {
        // The viewport is 800 px high, so contentY + 1600 lies one screen below its lower edge.
        const double below = flick->property("contentY").toDouble() + 2 * kHeight;
        // Takes the nearest header past that point by keeping the smallest offset seen; folded
        // stays empty when there is none.
        for (const auto& [name, offset] : controller->layout()->headerOffsetByGroup)
          if (offset > below && (folded.empty() || offset < controller->layout()->headerOffsetByGroup.at(folded)))
            folded = name;
        if (!folded.empty()) controller->toggleGroupUnfold(QString::fromStdString(folded));
      }
      // Runs 30 frames after the fold, at frame 330, and toggles the same group back.
      if (frame == kFramesPerWay / 3 + 30 && !folded.empty()) controller->toggleGroupUnfold(QString::fromStdString(folded));
    });
    bool stop = false, ended = false;
    int sweeps = 0;
    // The sweeps are under way before the first frame is requested, so the frames are measured
    // with tests running.
    async::spawnGuarded(sweepUntilStopped([&page] { return page.testAll(); }, &stop, &sweeps, &ended), "bench sweeps");
    w.window().update();
    w.runUntil([&] { return driver.done(); });
    stop = true;
    // Keeps the locals alive until the coroutine has written through its pointers for the last
    // time.
    w.runUntil([&] { return ended; });
    gPage = figuresOf(meter, sweeps, driver.step());
    count(state, *gPage, core.answered);
    // Without a fold the pass lacks part of its load, so it is marked as failed even though its
    // figures were stored.
    if (folded.empty()) state.SkipWithError("no group below the viewport to fold");
  }
}

// The baseline's rows: 50 headers, each followed by its 100 proxies.
class BareRows : public QAbstractListModel {
 public:
  enum Role { kindRole = Qt::UserRole + 1, nameRole, delayRole };
  explicit BareRows(const std::vector<proxies::Group>& groups) {
    // Rows follow the order of the groups: row 0 is the first header, rows 1 to 100 its proxies,
    // row 101 the second header.
    for (const proxies::Group& g : groups) {
      rows_.push_back({true, QString::fromStdString(g.name), -1});
      for (const proxies::Proxy& p : g.all) {
        // The size before the push is the row the proxy is about to get. Headers are not indexed,
        // so a delay cannot land on one.
        index_[p.name] = static_cast<int>(rows_.size());
        rows_.push_back({false, QString::fromStdString(p.name), -1});
      }
    }
  }
  // A flat list: a valid parent is a row, and rows have no children.
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
  QVariant data(const QModelIndex& index, int role) const override {
    const Row& r = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
      case kindRole: return r.header ? 0 : 1;
      case nameRole: return r.name;
      case delayRole: return r.delay;
      default: return {};
    }
  }
  QHash<int, QByteArray> roleNames() const override {
    // These names have to match the delegate's required properties, which the view fills by role
    // name.
    return {{kindRole, "kind"}, {nameRole, "name"}, {delayRole, "delay"}};
  }
  void setDelays(const std::vector<proxies::Delay>& delays) {
    for (const proxies::Delay& d : delays) {
      auto it = index_.find(d.name);
      // A result for a name without a row is dropped.
      if (it == index_.end()) continue;
      // A result without a value goes back to -1, which the delegate shows as "--"; 0 shows as
      // "...".
      rows_[static_cast<std::size_t>(it->second)].delay = d.value ? static_cast<int>(*d.value) : -1;
      const QModelIndex at = index(it->second);
      // Names one row and one role, so the view need not refresh the row's name or kind.
      emit dataChanged(at, at, {delayRole});
    }
  }

 private:
  struct Row {
    bool header;
    QString name;
    int delay;
  };
  std::vector<Row> rows_;
  std::unordered_map<std::string, int> index_;
};

// The coordinator's results go straight into the bare model.
class BareSelection final : public proxies::ProxySelectionService {
 public:
  explicit BareSelection(BareRows& rows) : rows_(rows) {}
  // Fixed answers and setters without effect: the baseline has no selection, so results are all
  // that passes through.
  records::Map<std::string, std::string> selectedMap() const override { return {}; }
  std::optional<std::string> currentGroupName() const override { return std::nullopt; }
  QCoro::Task<void> setSelected(std::string, std::string) override { co_return; }
  QCoro::Task<void> setCurrentGroupName(std::optional<std::string>) override { co_return; }
  QCoro::Task<void> setUnfoldSet(records::Set<std::string>) override { co_return; }
  void recordDelay(const proxies::Delay& d) override { rows_.setDelays({d}); }
  void recordDelays(const std::vector<proxies::Delay>& d) override { rows_.setDelays(d); }
  QCoro::Task<void> clearAll() override { co_return; }

 private:
  BareRows& rows_;
};

void BM_BareListView(benchmark::State& state) {
  FakeCore core;
  const std::vector<proxies::Group> groups = benchGroups();
  BareRows rows(groups);
  auto selection = std::make_shared<BareSelection>(rows);
  // The page's benchmark drives the same controller class, so batching and fake answers cost both
  // sides alike. The results land in the plain model, and the last callback is empty because
  // nothing here is sorted.
  proxies::DelayTestController tests(
      selection,
      proxies::DelayTestKeyBuilder::Sources{
          .currentGroups = [&groups] { return List<proxies::Group>(groups); },
          .realTestUrl = [](const std::optional<std::string>&) { return std::string(kTestUrl); }},
      core.asMeasure(), [] {});
  // One flat list in row order, so a sweep goes through the groups one after another.
  std::vector<proxies::Proxy> all;
  for (const proxies::Group& g : groups)
    for (const proxies::Proxy& p : g.all) all.push_back(p);
  const List<proxies::Proxy> members(std::move(all));

  QQmlEngine engine;
  Window w(engine, R"(
      import QtQuick
      Item {
        property alias rows: list.model
        ListView {
          id: list
          objectName: "bare_list"
          anchors.fill: parent
          delegate: Rectangle {
            required property int kind
            required property string name
            required property int delay
            width: ListView.view.width
            height: kind === 0 ? 56 : 40
            color: kind === 0 ? "#eeeeee" : "white"
            Text { x: 16; anchors.verticalCenter: parent.verticalCenter; text: parent.name }
            Text {
              anchors.right: parent.right
              anchors.rightMargin: 16
              anchors.verticalCenter: parent.verticalCenter
              visible: parent.kind === 1
              text: parent.delay < 0 ? "--" : parent.delay === 0 ? "..." : parent.delay + " ms"
              color: parent.delay > 0 && parent.delay < 500 ? "green" : "orange"
            }
          }
        }
      })");
  // Sets the ListView's model through the root's alias; the model belongs to this function and
  // outlives the window.
  w.root()->setProperty("rows", QVariant::fromValue(static_cast<QObject*>(&rows)));
  w.settle(500);
  QQuickItem* list = w.find("bare_list");
  if (!list) {
    state.SkipWithError("the bare list did not show");
    return;
  }
  for (auto _ : state) {
    // Made after the settling, so the loading of the list is in no frame.
    FrameMeter meter(w.window());
    // The ListView's contentHeight is an estimate until every row was laid
    // out; the driver's end is where the rows end.
    ScrollDriver driver(w.window(), *list, meter, {}, double(kGroups * 56 + kGroups * kPerGroup * 40));
    bool stop = false, ended = false;
    int sweeps = 0;
    async::spawnGuarded(sweepUntilStopped([&] { return tests.testAll(members); }, &stop, &sweeps, &ended),
                        "bench bare sweeps");
    w.window().update();
    w.runUntil([&] { return driver.done(); });
    // Same order as for the page: stop, then wait for the running sweep, since its coroutine
    // points at these locals and at the controller.
    stop = true;
    w.runUntil([&] { return ended; });
    gBare = figuresOf(meter, sweeps, driver.step());
    count(state, *gBare, core.answered);
  }
}

// One iteration is one whole pass. A further one would overwrite gPage, and report() would print
// just the last.
BENCHMARK(BM_ProxiesPage)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareListView)->Iterations(1)->Unit(benchmark::kMillisecond);

void report() {
  auto line = [](const char* what, const Figures& f) {
    std::printf("%s: %zu frames, step %.1f px, %d sweeps; UI-thread busy per frame (CPU) max %.2f ms, p99 %.2f ms, "
                "mean %.2f ms, %d frames over 16 ms; awake (wall, waits on the render thread included) max %.2f ms, "
                "p99 %.2f ms, mean %.2f ms, %d over 16 ms\n",
                what, f.frames, f.step, f.sweeps, f.max, f.p99, f.mean, f.over, f.wallMax, f.wallP99, f.wallMean,
                f.wallOver);
    std::printf("  slowest frames (frame:ms, CPU): %s\n", f.slowest.c_str());
  };
  if (gPage) line("proxies page", *gPage);
  if (gBare) line("bare ListView", *gBare);
  // The ratio needs both lists measured in this run and no zero to divide by.
  if (gPage && gBare && gBare->max > 0 && gBare->p99 > 0 && gBare->mean > 0)
    std::printf("ratio proxies page / bare ListView (CPU): max %.2fx, p99 %.2fx, mean %.2fx\n", gPage->max / gBare->max,
                gPage->p99 / gBare->p99, gPage->mean / gBare->mean);
  if (gPage) {
    std::printf("frames over 16 ms: %d of %zu (goal: none)\n", gPage->over, gPage->frames);
    // Judged by the longest frame's CPU time; the wall figures are printed for information and do
    // not enter the goal.
    qirvo::bench::printGoal("proxies page, longest frame's UI-thread CPU (no frame over 16 ms)", gPage->max,
                            "under 16 ms");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The product's render loop: the scene graph renders on its own thread.
  qputenv("QSG_RENDER_LOOP", "threaded");
  QGuiApplication app(argc, argv);
  // Figures from another platform plugin would not compare, so the run ends with an error before
  // measuring anything.
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
    std::fprintf(stderr, "proxies_page_bench draws on the test display (xcb), not %s\n",
                 qPrintable(QGuiApplication::platformName()));
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Comes after the library's own table, when both results are in or known to be absent.
  report();
  return 0;
}
