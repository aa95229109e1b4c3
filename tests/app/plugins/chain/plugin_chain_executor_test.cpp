#include "app/plugins/chain/plugin_chain_executor.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "app/shell/logging/memory_log_output.h"
#include "tests/app/config/wait_task.h"

namespace qirvo::plugins {
namespace {

using config::test::waitOrThrow;
using records::Json;
using records::OpenJson;

constexpr const char* kHelper = "var __logs = []; var console = { log: function (m) { __logs.push(String(m)); } };";

engine::ScriptMap mapOf(const Json& object) {
  engine::ScriptMap::Builder b;
  for (const auto& [k, v] : object.items()) b.set(k, OpenJson(v));
  return std::move(b).build();
}

Json jsonOf(const engine::ScriptMap& map) {
  Json out = Json::object();
  for (const auto& [k, v] : map) out[k] = v.json();
  return out;
}

PluginDetail plugin(std::string id, PluginPlacement placement, std::int64_t priority, std::string script) {
  PluginDetail d;
  d.plugin.id = id;
  d.plugin.name = "P-" + id;
  d.plugin.placement = placement;
  d.plugin.priority = priority;
  d.plugin.script = std::move(script);
  d.installed = InstalledPlugin{id, true, 0, std::nullopt, mapOf({{"tag", id}})};
  return d;
}

// Appends "<phase>:<tag>" to the map's trace.
std::string tracing(const std::string& extra = "") {
  return "function step(c, p) { c.trace = (c.trace || []).concat([p + ':' + $userConfig.tag]);" + extra +
         " return c; }\nfunction process(c) { return step(c, 'p'); }\nfunction postProcess(c) { return step(c, 'q'); }";
}

// Durations vary: "(<n>ms)" becomes "(Nms)".
std::vector<std::string> stable(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  const std::regex ms(R"(\(\d+ms\))");
  for (const std::string& l : lines) out.push_back(std::regex_replace(l, ms, "(Nms)"));
  return out;
}

class PluginChainExecutorTest : public ::testing::Test {
 protected:
  PluginExecutionReport run(engine::ScriptMap config, std::vector<PluginDetail> details) {
    return waitOrThrow(executor.run(std::move(config), std::move(details)));
  }
  std::shared_ptr<PluginScriptRunner> runner =
      std::make_shared<PluginScriptRunner>(Json::object(), [] { return std::string(kHelper); });
  PluginChainExecutor executor{runner};
};

TEST_F(PluginChainExecutorTest, RunsProcessInOrderThenPostProcessInReverse) {
  const PluginExecutionReport report =
      run(mapOf({{"a", 1}}), {plugin("C", PluginPlacement::last, 0, tracing()),
                              plugin("B", PluginPlacement::normal, 10, tracing("console.log('b ' + p);")),
                              plugin("A", PluginPlacement::first, 0, tracing())});
  EXPECT_EQ(jsonOf(report.config)["trace"], Json({"p:A", "p:B", "p:C", "q:C", "q:B", "q:A"}));
  EXPECT_EQ(stable(report.logs), (std::vector<std::string>{
                                     "Processing plugin: P-A (priority: 0)",
                                     "✓ Plugin \"P-A\" process applied successfully (Nms)",
                                     "Processing plugin: P-B (priority: 10)",
                                     "b p",
                                     "✓ Plugin \"P-B\" process applied successfully (Nms)",
                                     "Processing plugin: P-C (priority: 0)",
                                     "✓ Plugin \"P-C\" process applied successfully (Nms)",
                                     "Post-processing plugin: P-C (priority: 0)",
                                     "✓ Plugin \"P-C\" postProcess applied successfully (Nms)",
                                     "Post-processing plugin: P-B (priority: 10)",
                                     "b q",
                                     "✓ Plugin \"P-B\" postProcess applied successfully (Nms)",
                                     "Post-processing plugin: P-A (priority: 0)",
                                     "✓ Plugin \"P-A\" postProcess applied successfully (Nms)",
                                 }));
  EXPECT_TRUE(report.success);
  EXPECT_FALSE(report.error);
  ASSERT_EQ(report.outcomes.size(), 3u);
  EXPECT_EQ(report.outcomes[0].pluginId, "A");
}

TEST_F(PluginChainExecutorTest, FailuresLeaveTheMapAndCountPerPlugin) {
  struct Case {
    const char* name;
    std::vector<PluginDetail> plugins;
    bool success;
    std::vector<bool> outcomes;
    Json trace;
  };
  const std::string onlyProcess = "function process(c) { c.x = 1; return c; }";
  const std::string noReturn = "function process(c) { c.x = 1; }\nfunction postProcess(c) { return c; }";
  const std::string postOnly =
      "function process(c) { throw new Error('no'); }\nfunction postProcess(c) { c.trace = ['post']; return c; }";
  const Case cases[] = {
      {"only process", {plugin("A", PluginPlacement::normal, 0, onlyProcess)}, false, {false}, nullptr},
      {"no return", {plugin("A", PluginPlacement::normal, 0, noReturn)}, false, {false}, nullptr},
      {"one of two fails",
       {plugin("A", PluginPlacement::normal, 0, onlyProcess), plugin("B", PluginPlacement::normal, 1, tracing())},
       true,
       {false, true},
       Json({"p:B", "q:B"})},
      {"process fails, postProcess succeeds", {plugin("A", PluginPlacement::normal, 0, postOnly)}, false, {false},
       Json({"post"})},
  };
  for (const Case& c : cases) {
    const PluginExecutionReport report = run(mapOf({{"a", 1}}), c.plugins);
    EXPECT_EQ(report.success, c.success) << c.name;
    EXPECT_EQ(report.error.has_value(), !c.success) << c.name;
    if (!c.success) {
      EXPECT_EQ(report.error.value_or(""), kAllPluginsFailedError) << c.name;
    }
    std::vector<bool> outcomes;
    for (const PluginRunOutcome& o : report.outcomes) outcomes.push_back(o.success);
    EXPECT_EQ(outcomes, c.outcomes) << c.name;
    const Json out = jsonOf(report.config);
    EXPECT_EQ(out.value("trace", Json()), c.trace) << c.name;
    EXPECT_FALSE(out.contains("x")) << c.name;
  }
  const PluginExecutionReport only = run(mapOf({{"a", 1}}), {plugin("A", PluginPlacement::normal, 0, onlyProcess)});
  EXPECT_EQ(stable(only.logs)[1],
            "✗ Plugin \"P-A\" process failed (Nms): Script must define both process and postProcess functions");
  const PluginExecutionReport thrown = run(mapOf({{"a", 1}}), {plugin("A", PluginPlacement::normal, 0, postOnly)});
  EXPECT_EQ(stable(thrown.logs)[1], "✗ Plugin \"P-A\" process failed (Nms): Error: no");
}

TEST_F(PluginChainExecutorTest, AnEmptyListGivesTheMapBack) {
  const engine::ScriptMap in = mapOf({{"a", 1}});
  const PluginExecutionReport report = run(in, {});
  EXPECT_TRUE(report.config.sharesStorageWith(in));
  EXPECT_TRUE(report.logs.empty() && report.outcomes.empty() && report.success && !report.error);
}

TEST_F(PluginChainExecutorTest, ANewNullHostsEntryIsNamedOnce) {
  const std::string setsNull =
      "function process(c) { c.hosts = c.hosts || {}; c.hosts['new.example'] = null; return c; }\n"
      "function postProcess(c) { return c; }";
  const PluginExecutionReport report =
      run(mapOf({{"hosts", {{"old.example", nullptr}}}}), {plugin("A", PluginPlacement::normal, 0, setsNull)});
  std::vector<std::string> warned;
  for (const std::string& l : report.logs)
    if (l.find("introduced null entries") != std::string::npos) warned.push_back(l);
  EXPECT_EQ(warned, std::vector<std::string>{"⚠ Plugin \"P-A\" process introduced null entries: hosts[new.example]"});
}

TEST_F(PluginChainExecutorTest, AHelperThatFailsToOpenFailsThePhaseAndIsRetried) {
  int attempts = 0;
  auto flaky = std::make_shared<PluginScriptRunner>(Json::object(), [&attempts] {
    if (++attempts == 1) throw std::runtime_error("bundle closed");
    return std::string(kHelper);
  });
  PluginChainExecutor chain(flaky);
  shell::viewerLogBuffer().clear();
  const PluginExecutionReport report =
      waitOrThrow(chain.run(mapOf({{"a", 1}}), {plugin("A", PluginPlacement::normal, 0, tracing())}));
  EXPECT_EQ(stable(report.logs), (std::vector<std::string>{
                                     "Processing plugin: P-A (priority: 0)",
                                     "✗ Plugin \"P-A\" process exception: bundle closed",
                                     "Post-processing plugin: P-A (priority: 0)",
                                     "✓ Plugin \"P-A\" postProcess applied successfully (Nms)",
                                 }));
  bool warned = false;
  for (const QString& l : shell::viewerLogBuffer().lines())
    warned = warned || l.contains("[PLUGIN] Error processing P-A: bundle closed");
  EXPECT_TRUE(warned);
  EXPECT_EQ(report.error.value_or(""), kAllPluginsFailedError);
}

}  // namespace
}  // namespace qirvo::plugins
