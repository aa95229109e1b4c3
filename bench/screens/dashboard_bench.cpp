// The dashboard's UI-thread time while the running app's state streams in,
// against a bare page of one bound Text given the same stream in the same run
// (offscreen, a rendered frame after each second): one iteration is a minute
// of a running VPN, 5,000 delays of proxies the dashboard does not show, 60
// clock ticks and 60 traffic samples. The delays of other proxies must change
// nothing the dashboard shows: its models' change signals during them are
// counted and must stay at zero.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <memory>
#include <vector>

#include "app/screens/dashboard/dashboard_view_model.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/state/derived/group_providers.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/quick_setup.h"
#include "bench/support/ratio_reporter.h"
#include "tests/app/screens/dashboard/dashboard_rig.h"

Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_L10nPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_ScreensPlugin)

namespace {

using namespace qirvo;
constexpr int kSeconds = 60;
constexpr int kOtherDelays = 5000;
constexpr int kProxies = 200;

proxies::Group selector(int members) {
  std::vector<proxies::Proxy> all;
  for (int i = 0; i < members; ++i)
    all.push_back(proxies::Proxy{}.with(&proxies::Proxy::name, "node-" + std::to_string(i), &proxies::Proxy::type,
                                        std::string("Shadowsocks")));
  return proxies::Group{}.with(&proxies::Group::name, std::string("Proxy"), &proxies::Group::all,
                               records::List<proxies::Proxy>(all), &proxies::Group::now,
                               std::optional<std::string>("node-0"));
}

// A running VPN in a real root container: a group whose first node the
// dashboard shows, a start time, one traffic sample.
struct RunningState {
  // The running time reads the fake wall clock: with the real one, any state
  // change after a real second would show a new time between ticks.
  test::DashboardRig rig{{state::wallClockProvider.overrideWithValue(std::function<std::int64_t()>([this] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(rig.fixture.time->wallNow().time_since_epoch())
        .count();
  }))}};
  std::string url;
  int minute = 0;
  RunningState() {
    rig.runtime().setGroups(records::List<proxies::Group>{selector(kProxies)});
    rig.runtime().setStartMs(rig.container->read(state::wallClockProvider)());
    rig.runtime().setVpnPhase(state::VpnPhase::running);
    rig.runtime().addTraffic({std::int64_t(1000), std::int64_t(2000)});
    url = rig.container->read(services::remoteConfigStateStoreProvider).connectivityCheckUrl;
  }
  // Second s of the minute's share of the other proxies' delays (new values
  // each minute, so every one publishes).
  void othersDelays(int s) {
    for (int k = kOtherDelays * s / kSeconds; k < kOtherDelays * (s + 1) / kSeconds; ++k)
      rig.runtime().setDelay({"node-" + std::to_string(1 + k % (kProxies - 1)), url,
                              std::int64_t(50 + (k + 7 * minute) % 900)});
  }
  void tickAndSample(int s) {
    rig.fixture.time->advance(std::chrono::seconds(1));
    rig.runtime().addTraffic({std::int64_t(1536 * (s + 1)), std::int64_t(4096 * (s + 1))});
  }
};

class Page {
 public:
  Page(state::ProviderContainer& container, const QUrl& source) {
    ui::prepareQuickUi();
    engine_.addImportPath(QStringLiteral("qrc:/"));
    new state::ProviderScope(container, engine_);
    view_ = std::make_unique<QQuickView>(&engine_, nullptr);
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->setSource(source);
    if (!view_->rootObject()) qFatal("%s", qPrintable(view_->errors().value(0).toString()));
    view_->resize(800, 700);
    view_->show();
  }
  Page(state::ProviderContainer& container, const QByteArray& qml) : Page(container, writeBare(qml)) {}
  void frame() { view_->grabWindow(); }
  QQuickItem* root() const { return view_->rootObject(); }

 private:
  static QUrl writeBare(const QByteArray& qml) {
    static QString path = QDir::temp().filePath(QStringLiteral("qirvo-bench-bare-%1.qml").arg(getpid()));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(qml) != qml.size()) qFatal("cannot write %s", qPrintable(path));
    return QUrl::fromLocalFile(path);
  }
  QQmlEngine engine_;
  std::unique_ptr<QQuickView> view_;
};

// Every change signal of the dashboard's models under `root`.
class ChangeCounter {
 public:
  explicit ChangeCounter(QObject* root) {
    for (auto* model : root->findChildren<screens::DashboardViewModel*>()) {
      const QMetaObject* meta = model->metaObject();
      for (int i = screens::DashboardViewModel::staticMetaObject.methodCount(); i < meta->methodCount(); ++i)
        if (meta->method(i).methodType() == QMetaMethod::Signal)
          spies_.push_back(std::make_unique<QSignalSpy>(model, meta->method(i)));
    }
  }
  int models() const { return static_cast<int>(spies_.size()); }
  int total() const {
    int n = 0;
    for (const auto& s : spies_) n += static_cast<int>(s->count());
    return n;
  }
  // "Class::signal count" of those that fired.
  std::string fired() const {
    std::string out;
    for (const auto& s : spies_)
      if (s->count() > 0)
        out += std::string(s->signal().constData()) + " " + std::to_string(s->count()) + "; ";
    return out;
  }
  void clear() {
    for (auto& s : spies_) s->clear();
  }

 private:
  std::vector<std::unique_ptr<QSignalSpy>> spies_;
};

void settle(RunningState& run, Page& page) {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents();
    run.rig.fixture.time->flush();
    page.frame();
    run.rig.frames->endFrame();
  }
}

void BM_DashboardMinute(benchmark::State& state) {
  RunningState run;
  Page page(*run.rig.container, QUrl(QStringLiteral("qrc:/Qirvo/Screens/DashboardPage.qml")));
  settle(run, page);
  ChangeCounter changes(page.root());
  if (changes.models() == 0) state.SkipWithError("no dashboard models found");
  int onOthersDelays = 0;
  std::string firstFault;
  changes.clear();
  for (auto _ : state) {
    for (int s = 0; s < kSeconds; ++s) {
      // The other proxies' delays alone, counted; then the tick and the sample.
      const int before = changes.total();
      run.othersDelays(s);
      QCoreApplication::processEvents();
      if (changes.total() != before && firstFault.empty()) firstFault = changes.fired();
      onOthersDelays += changes.total() - before;
      run.tickAndSample(s);
      QCoreApplication::processEvents();
      page.frame();
      run.rig.frames->endFrame();
    }
    ++run.minute;
  }
  state.counters["rebuilds_on_others_delays"] = onOthersDelays;
  state.counters["rebuilds_per_minute"] =
      benchmark::Counter(changes.total(), benchmark::Counter::kAvgIterations);
  if (onOthersDelays != 0)
    state.SkipWithError(("another proxy's delay rebuilt part of the dashboard: " + firstFault).c_str());
}

// The same stream; the page shows one Text bound to the running time.
void BM_BarePageMinute(benchmark::State& state) {
  RunningState run;
  Page page(*run.rig.container, QByteArray(R"(
      import QtQuick
      Item {
        property string label
        Text { text: parent.label }
      })"));
  auto sub = run.rig.container->listen(
      state::runningTimeProvider,
      [&](const std::optional<std::int64_t>*, const std::optional<std::int64_t>& now) {
        page.root()->setProperty("label", QString::number(now.value_or(0)));
      });
  settle(run, page);
  for (auto _ : state) {
    for (int s = 0; s < kSeconds; ++s) {
      run.othersDelays(s);
      QCoreApplication::processEvents();
      run.tickAndSample(s);
      QCoreApplication::processEvents();
      page.frame();
      run.rig.frames->endFrame();
    }
    ++run.minute;
  }
}

BENCHMARK(BM_DashboardMinute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePageMinute)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);
  return qirvo::bench::runBenchmarksWithRatios(
      argc, argv, {{"BM_DashboardMinute", "BM_BarePageMinute", "the dashboard at most 2x the bare page"}});
}
