#include "app/plugins/chain/plugin_script_runner.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/shell/logging/memory_log_output.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/shell/sensitive/unsafe_box.h"
#include "tests/app/config/wait_task.h"

namespace qirvo::plugins {
namespace {

using config::test::waitOrThrow;
using records::Json;
using records::OpenJson;

constexpr const char* kHelper = "var __logs = []; var console = { log: function (m) { __logs.push(String(m)); } };";

int loggedCount(const QString& part) {
  int n = 0;
  for (const QString& l : shell::viewerLogBuffer().lines())
    if (l.contains(part)) ++n;
  return n;
}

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

std::vector<std::string> linesOf(const List<std::string>& list) { return {list.begin(), list.end()}; }

std::string both(const std::string& processBody) {
  return "function process(c) {" + processBody + "}\nfunction postProcess(c) { return c; }\n";
}

class PluginScriptRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { shell::viewerLogBuffer().clear(); }
  void TearDown() override { shell::setSensitiveEncryptEnabled(false); }

  PluginProcessResult run(PluginScriptRunner& runner, std::string script, engine::ScriptMap config = {}) {
    return waitOrThrow(runner.runPhase(std::move(config), "process", std::move(script), mapOf({{"k", 1}})));
  }
  int opened = 0;
  PluginScriptRunner runner{Json{{"platform", "macos"}}, [this] {
                              ++opened;
                              return std::string(kHelper);
                            }};
};

TEST_F(PluginScriptRunnerTest, ASuccessfulPhaseGivesTheNewMapAndLogsItsLines) {
  const engine::ScriptMap in = mapOf({{"a", 1}});
  PluginProcessResult result = run(runner, both("console.log('hi ' + $userConfig.k); c.b = $app.platform; return c;"), in);
  EXPECT_TRUE(result.success);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(jsonOf(result.config), Json({{"a", 1}, {"b", "macos"}}));
  EXPECT_EQ(linesOf(result.logs), std::vector<std::string>{"hi 1"});
  EXPECT_EQ(loggedCount("[INFO] [JS] hi 1"), 1);
  EXPECT_GE(result.durationMs, 0);
  run(runner, both("return c;"));
  EXPECT_EQ(opened, 1) << "the support script is opened once";
}

TEST_F(PluginScriptRunnerTest, FailuresKeepTheMapAndSayWhy) {
  struct Case {
    std::string script;
    std::string error;
    QString warning;
  };
  const Case cases[] = {
      {both("console.log('first'); throw new Error('broken');"), "Error: broken", {}},
      {"function process( {", "", "[WARNING] [JS] Script execution failed: SyntaxError"},
      {both("function f(n) { return f(n + 1) + 1; } return f(0);"), "RangeError: callstack limit", {}},
      {both("function f() { return [0].map(f); } return f();"), "RangeError: C stack depth limit", {}},
  };
  const engine::ScriptMap in = mapOf({{"a", 1}});
  for (const Case& c : cases) {
    shell::viewerLogBuffer().clear();
    PluginProcessResult result = run(runner, c.script, in);
    EXPECT_FALSE(result.success) << c.script;
    EXPECT_TRUE(result.config.sharesStorageWith(in)) << c.script;
    if (!c.error.empty()) {
      EXPECT_EQ(result.error.value_or("").substr(0, c.error.size()), c.error) << c.script;
    }
    if (!c.warning.isEmpty()) {
      EXPECT_EQ(loggedCount(c.warning), 1) << c.script;
    }
  }
}

TEST_F(PluginScriptRunnerTest, LinesBeforeAThrowAreSealedWhenSealingIsOn) {
  shell::UnsafeBox::configure();
  shell::setSensitiveEncryptEnabled(true);
  PluginProcessResult result = run(runner, both("console.log('secret 10.0.0.1'); throw new Error('x');"));
  EXPECT_EQ(linesOf(result.logs), std::vector<std::string>{"secret 10.0.0.1"});
  EXPECT_EQ(loggedCount("[INFO] [JS] <<SENSITIVE:(no key)>>"), 1);
  EXPECT_EQ(loggedCount("secret 10.0.0.1"), 0);
}

TEST_F(PluginScriptRunnerTest, AHelperThatFailsToOpenIsTriedAgainNextPhase) {
  int attempts = 0;
  PluginScriptRunner flaky(Json::object(), [&attempts] {
    if (++attempts == 1) throw std::runtime_error("bundle closed");
    return std::string(kHelper);
  });
  EXPECT_THROW(run(flaky, both("return c;")), std::runtime_error);
  EXPECT_TRUE(run(flaky, both("return c;")).success);
  EXPECT_TRUE(run(flaky, both("return c;")).success);
  EXPECT_EQ(attempts, 2);
}

TEST(FromScriptOutput, ReadsTheWrapperAnswer) {
  const engine::ScriptMap in = mapOf({{"a", 1}});
  const engine::ScriptMap out = mapOf({{"b", 2}});
  PluginProcessResult ok = fromScriptOutput(in, 5, List<std::string>({"l"}), engine::ScriptOutput{out, std::nullopt});
  EXPECT_TRUE(ok.success && !ok.error && ok.durationMs == 5 && ok.config.sharesStorageWith(out));
  EXPECT_EQ(linesOf(ok.logs), std::vector<std::string>{"l"});
  PluginProcessResult failed = fromScriptOutput(in, 6, {}, engine::ScriptOutput{std::nullopt, std::string("why")});
  EXPECT_TRUE(!failed.success && failed.error == "why" && failed.durationMs == 6 && failed.config.sharesStorageWith(in));
  EXPECT_THROW(fromScriptOutput(in, 1, {}, engine::ScriptOutput{}), std::invalid_argument);
}

}  // namespace
}  // namespace qirvo::plugins
