// One traffic sample through the QML bridge with a dashboard's bindings: 12
// items on the runtime state, 11 on fields a sample leaves alone and one on
// the newest sample, each read by a QML binding. The selection path (each item
// bound to its field, equality-gated, records as gadgets) against the path it
// replaces (each item handed the whole state converted to a map, the binding
// reading its field from the map), for a fresh state and for one holding a
// profile (20 groups of 100 proxies, delays of two test URLs). UI-thread time
// per sample; the selection path should be at least 10 times cheaper.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/state/models/runtime_app_state.h"
#include "bench/support/profile_groups.h"
#include "app/state/provider/provider_bridge.h"
#include "bench/support/ratio_reporter.h"

namespace {

using namespace qirvo;
using proxies::Group;
using proxies::Proxy;
using records::List;
using state::AppState;
using state::ProviderContainer;
using state::runtimeAppStateProvider;

// The bridge as it was: every change of the provider converts its whole value
// to a map and tells every binding on the item.
class MapProviderValue : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QVariant value READ value NOTIFY valueChanged)

 public:
  static inline ProviderContainer* container = nullptr;

  QVariant value() const { return value_; }
  void classBegin() override {}
  void componentComplete() override {
    subscription_ = container->listen(
        runtimeAppStateProvider,
        [this](const AppState*, const AppState& next) {
          value_ = records::toVariant(next);
          emit valueChanged();
        },
        state::ListenOptions::immediately());
  }

 signals:
  void valueChanged();

 private:
  QVariant value_;
  state::ProviderSubscription subscription_;
};

AppState profileState() {
  std::vector<Group> groups = bench::profileGroups(20, 100);
  state::DelayMap::Storage delays;
  for (int u = 0; u < 2; ++u) {
    state::DelayRow::Storage row;
    for (int g = 0; g < 20; ++g)
      for (int p = 0; p < 100; ++p) row.emplace("group-" + std::to_string(g) + "-proxy-" + std::to_string(p), 100 + p);
    delays.emplace("https://test-" + std::to_string(u), state::DelayRow(std::move(row)));
  }
  AppState s = state::initialAppState(false, 14);
  s.groups = List<Group>(std::move(groups));
  s.delayMap = state::DelayMap(std::move(delays));
  return s;
}

// The fields a dashboard shows, and what its binding reads of each value.
struct Binding {
  const char* field;
  const char* read;  // after the value: "" for the value itself
};
const std::vector<Binding> kBindings = {
    {"vpnPhase", ""},       {"coreStatus", ""},    {"isInit", ""},
    {"pageLabel", ""},      {"startMs", ""},       {"localIp", ""},
    {"totalTraffic", ".up"}, {"loading", ""},      {"showTunPermissionBanner", ""},
    {"isUserDisconnected", ""}, {"startupErrorMessage", ""}, {"lastTraffic", ".down"},
};
// The map has no samples (they compare by identity and have no QML form), so
// the map path's last item reads a field in their place: the selection path
// does the more work of the two, its last item changing with every sample.
const Binding kMapLast = {"viewSize", ".width"};

state::Traffic lastTraffic(const AppState& s) { return s.traffics->empty() ? state::Traffic{} : s.traffics->back(); }

// The dashboard's items: one per binding, by the selection path or the map path.
QByteArray dashboardQml(bool selections) {
  QByteArray qml = "import QtQuick\nimport Qirvo.State\nimport Bench\nItem {\n";
  for (std::size_t i = 0; i < kBindings.size(); ++i) {
    const QByteArray id = "v" + QByteArray::number(static_cast<qsizetype>(i));
    const Binding& b = selections || i + 1 < kBindings.size() ? kBindings[i] : kMapLast;
    if (selections)
      qml += "  ProviderValue { id: " + id + "; provider: \"runtimeAppStateProvider\"; select: \"" + b.field +
             "\" }\n";
    else
      qml += "  MapProviderValue { id: " + id + " }\n";
    qml += "  property var f" + id + ": " + id + ".value" + (selections ? "" : "." + QByteArray(b.field)) + b.read +
           "\n";
  }
  return qml + "}\n";
}

class Dashboard {
 public:
  Dashboard(AppState seed, bool selections)
      : container_({runtimeAppStateProvider.overrideWith(
            [seed] { return std::make_shared<state::RuntimeAppState>(seed); })}) {
    MapProviderValue::container = &container_;
    auto* scope = new state::ProviderScope(container_, engine_);
    scope->expose(runtimeAppStateProvider);
    scope->expose(runtimeAppStateProvider, "lastTraffic", lastTraffic);
    QQmlComponent component(&engine_);
    component.setData(dashboardQml(selections), QUrl());
    item_.reset(component.create());
    if (!item_) qFatal("%s", qPrintable(component.errorString()));
    notifier_ = container_.readNotifier(runtimeAppStateProvider);
  }
  void sample(std::int64_t n) { notifier_->addTraffic(state::Traffic{.up = n, .down = 2 * n}); }
  QVariant binding(int i) const { return item_->property("fv" + QByteArray::number(i)); }

 private:
  ProviderContainer container_;
  QQmlEngine engine_;
  std::unique_ptr<QObject> item_;
  std::shared_ptr<state::RuntimeAppState> notifier_;
};

void run(benchmark::State& state, AppState seed, bool selections) {
  Dashboard dashboard(std::move(seed), selections);
  std::int64_t n = 0;
  for (auto _ : state) dashboard.sample(++n);
  if (dashboard.binding(0).toString() != "stopped") state.SkipWithError("the phase did not reach QML");
  if (selections && dashboard.binding(11).toLongLong() != 2 * n)
    state.SkipWithError("the newest sample did not reach QML");
}

void BM_SampleSelections(benchmark::State& state) { run(state, state::initialAppState(false, 14), true); }
void BM_SampleWholeMaps(benchmark::State& state) { run(state, state::initialAppState(false, 14), false); }
void BM_SampleSelectionsProfile(benchmark::State& state) { run(state, profileState(), true); }
void BM_SampleWholeMapsProfile(benchmark::State& state) { run(state, profileState(), false); }

BENCHMARK(BM_SampleSelections)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SampleWholeMaps)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SampleSelectionsProfile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SampleWholeMapsProfile)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  state::registerProviderQmlTypes();
  qmlRegisterType<MapProviderValue>("Bench", 1, 0, "MapProviderValue");
  return qirvo::bench::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_SampleWholeMaps", "BM_SampleSelections", "at least 10x", true},
       {"BM_SampleWholeMapsProfile", "BM_SampleSelectionsProfile", "at least 10x", true}});
}

#include "provider_bridge_bench.moc"
