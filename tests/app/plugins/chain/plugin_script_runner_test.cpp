#include "app/plugins/chain/plugin_script_runner.h"

#include <gtest/gtest.h>

#include <optional>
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

// A recursion `depth` deep whose every frame holds forty locals: about 47
// values of 16 bytes each on the engine's value stack.
std::string wideRecursion(int depth) {
  std::string locals;
  for (int i = 0; i < 40; ++i) locals += (i ? ", a" : "a") + std::to_string(i) + " = " + std::to_string(i);
  return both("function f(n) { var " + locals + "; return n === 0 ? a39 : f(n - 1) + 1; } c.depth = f(" +
              std::to_string(depth) + "); return c;");
}

// A regular expression of `depth` nested groups: its compiler recurses in C,
// about 200 bytes a level whatever the build.
std::string nestedGroups(int depth) {
  return both("c.groups = new RegExp('('.repeat(" + std::to_string(depth) + ") + ')'.repeat(" +
              std::to_string(depth) + ")).source.length; return c;");
}

// Both of the engine's stacks are held to 1 MiB: a script past either fails its
// phase with the engine's range error, and the next phase runs as before.
TEST_F(PluginScriptRunnerTest, AScriptPastTheStackLimitFailsItsPhaseAndTheNextRuns) {
  struct Row {
    std::string name;
    std::string script;
    std::optional<std::string> error;  // none: the phase succeeds
  };
  const Row rows[] = {
      {"values, about 750 KB", wideRecursion(1000), std::nullopt},
      {"values, about 2.2 MB", wideRecursion(3000), "RangeError: valstack limit"},
      {"C stack, about 200 KB", nestedGroups(1000), std::nullopt},
      {"C stack, about 1.8 MB", nestedGroups(9000), "RangeError: C stack depth limit"},
  };
  const engine::ScriptMap in = mapOf({{"a", 1}});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PluginProcessResult result = run(runner, row.script, in);
    if (row.error) {
      EXPECT_FALSE(result.success);
      EXPECT_EQ(result.error.value_or("").substr(0, row.error->size()), *row.error);
      EXPECT_TRUE(result.config.sharesStorageWith(in));
    } else {
      EXPECT_TRUE(result.success) << result.error.value_or("");
    }
    PluginProcessResult next = run(runner, both("c.after = 1; return c;"), in);
    EXPECT_TRUE(next.success) << next.error.value_or("");
    EXPECT_EQ(jsonOf(next.config), Json({{"a", 1}, {"after", 1}}));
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
