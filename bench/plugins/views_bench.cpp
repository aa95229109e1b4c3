// The plugin views' UI-thread time per update, each against a bare QML
// ListView of one text per row of the same rows, in the same run:
// - one switch round (a plugin enabled or disabled, the reloaded list handed
//   to the installed list) over 200 plugins in 10 priority groups, against a
//   reset of the bare list's 200 rows;
// - one rule added to a group of 5,000 in the group's editor, against one row
//   appended to the bare list's 5,000.
// Each update ends with the frame that shows it. The goal is on the UI
// thread's time (CPU time of the benchmark thread).
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QEventLoop>
#include <QStringListModel>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "app/config/rules/user_extra_rule_group_editor_model.h"
#include "app/l10n/l10n_locale.h"
#include "app/l10n/messages.h"
#include "app/plugins/view/installed_plugins_list_model.h"
#include "app/plugins/view/plugin_config_editor_model.h"
#include "app/ui/quick_setup.h"
#include "bench/support/ratio_reporter.h"

Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_L10nPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_PluginsPlugin)

namespace {

using namespace qirvo;

constexpr int kPlugins = 200;
constexpr int kGroups = 10;
constexpr int kRules = 5000;

std::vector<plugins::PluginDetail> installedPlugins() {
  std::vector<plugins::PluginDetail> out;
  for (int i = 0; i < kPlugins; ++i) {
    plugins::Plugin p;
    p.id = "plugin-" + std::to_string(i);
    p.name = "Plugin " + std::to_string(i);
    p.description = "What plugin " + std::to_string(i) + " does";
    p.version = "1.0.0";
    p.author = "qirvo";
    p.priority = plugins::TruncatingInt((i % kGroups) * 10);
    plugins::InstalledPlugin installed;
    installed.pluginId = p.id;
    installed.enabled = true;
    installed.order = plugins::TruncatingInt(i);
    out.push_back(plugins::PluginDetail{std::move(p), installed});
  }
  return out;
}

QStringList ruleTexts(int n) {
  QStringList out;
  for (int i = 0; i < n; ++i) out.push_back(QStringLiteral("DOMAIN-SUFFIX,site%1.example").arg(i));
  return out;
}

struct Scene {
  QQmlEngine engine;
  plugins::InstalledPluginsListModel installed;
  std::unique_ptr<config::UserExtraRuleGroupEditorModel> group;
  std::unique_ptr<plugins::PluginConfigEditorModel> opener;
  QStringListModel bare;
  std::unique_ptr<QQuickView> view;
  std::vector<plugins::PluginDetail> entries = installedPlugins();

  explicit Scene(const char* mode) {
    l10n::Messages::load(l10n::Locale(QStringLiteral("en")));
    installed.setEntries(std::make_shared<const std::vector<plugins::PluginDetail>>(entries));
    const QStringList rules = ruleTexts(kRules);
    config::UserExtraRuleGroup g{QStringLiteral("11111111-1111-4111-8111-111111111111"), QStringLiteral("Many"),
                                 records::List<QString>(std::vector<QString>(rules.begin(), rules.end()))};
    group = std::make_unique<config::UserExtraRuleGroupEditorModel>(g, QStringList(), [](const auto&) {});
    opener = std::make_unique<plugins::PluginConfigEditorModel>(entries[0],
                                                                [](plugins::ConfigMap) -> QCoro::Task<void> { co_return; });
    const std::string m(mode);
    bare.setStringList(m == "bareRules" ? ruleTexts(kRules) : rowTexts(-1));
    engine.addImportPath(QStringLiteral("qrc:/"));
    view = std::make_unique<QQuickView>(&engine, nullptr);
    view->setInitialProperties({{QStringLiteral("installed"), QVariant::fromValue<QObject*>(&installed)},
                                {QStringLiteral("group"), QVariant::fromValue<QObject*>(group.get())},
                                {QStringLiteral("opener"), QVariant::fromValue<QObject*>(opener.get())},
                                {QStringLiteral("bareRows"), QVariant::fromValue<QObject*>(&bare)},
                                {QStringLiteral("mode"), QString::fromLatin1(mode)}});
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setSource(QUrl::fromLocalFile(QStringLiteral(QIRVO_BENCH_QML "/PluginViewsBench.qml")));
    view->resize(480, 800);
    view->show();
    for (int i = 0; i < 5; ++i) frame();
  }
  QStringList rowTexts(int flipped) const {
    QStringList out;
    for (int i = 0; i < kPlugins; ++i)
      out.push_back(QStringLiteral("Plugin %1%2").arg(i).arg(i == flipped ? QStringLiteral(" (off)") : QString()));
    return out;
  }
  // Waits for the frame asleep: a loop polling for the swap spent more of the
  // UI thread's time than the update it waited for, on both sides.
  void frame() {
    QEventLoop shown;
    QObject::connect(view.get(), &QQuickWindow::frameSwapped, &shown, &QEventLoop::quit, Qt::QueuedConnection);
    view->update();
    shown.exec();
  }
};

// The list the store reloads after one switch: a new list object with one
// plugin's enabled flag changed.
void BM_InstalledListSwitchRound(benchmark::State& state) {
  Scene scene("installed");
  int i = 0;
  for (auto _ : state) {
    auto next = std::make_shared<std::vector<plugins::PluginDetail>>(scene.entries);
    auto& d = (*next)[static_cast<std::size_t>(i++ % kPlugins)];
    d.installed = d.installed->with(&plugins::InstalledPlugin::enabled, !d.installed->enabled);
    scene.entries = *next;
    scene.installed.setEntries(std::move(next));
    scene.frame();
  }
}
BENCHMARK(BM_InstalledListSwitchRound)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareListReset(benchmark::State& state) {
  Scene scene("bareInstalled");
  int i = 0;
  for (auto _ : state) {
    scene.bare.setStringList(scene.rowTexts(i++ % kPlugins));
    scene.frame();
  }
}
BENCHMARK(BM_BareListReset)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RuleAddedToAGroupOf5000(benchmark::State& state) {
  Scene scene("rules");
  int i = 0;
  for (auto _ : state) {
    scene.group->acceptRule(QStringLiteral("DOMAIN-SUFFIX,added%1.example").arg(i++), std::nullopt);
    scene.frame();
    state.PauseTiming();
    scene.group->deleteRule(static_cast<int>(scene.group->workingRules().size()) - 1);
    scene.frame();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RuleAddedToAGroupOf5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareListAppend(benchmark::State& state) {
  Scene scene("bareRules");
  int i = 0;
  for (auto _ : state) {
    const int row = scene.bare.rowCount();
    scene.bare.insertRows(row, 1);
    scene.bare.setData(scene.bare.index(row), QStringLiteral("DOMAIN-SUFFIX,added%1.example").arg(i++));
    scene.frame();
    state.PauseTiming();
    scene.bare.removeRows(row, 1);
    scene.frame();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareListAppend)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::fprintf(stderr, "plugins_views_bench needs a display (scripts/run-bench starts Xvfb)\n");
    return 0;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  qirvo::ui::prepareQuickUi();
  benchmark::Initialize(&argc, argv);
  // The goal is the UI thread's own time per update (the benchmark thread's
  // CPU time), not the wait for the display's swap, which the wall time holds.
  qirvo::bench::RatioReporter reporter({
      {"BM_InstalledListSwitchRound", "BM_BareListReset", "at most 5 ms", true},
      {"BM_RuleAddedToAGroupOf5000", "BM_BareListAppend", "at most 5 ms", true},
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}
