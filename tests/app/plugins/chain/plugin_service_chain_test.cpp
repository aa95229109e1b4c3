/*
 * Runs a plugin manager with a script runner over three stored plugins and checks which of them
 * change the config. The two preinstalled ones run in priority order and are counted; once both
 * are disabled, the same call hands the config back as it came, with one fixed log line and a
 * count of zero.
 */
#include <gtest/gtest.h>

#include "app/plugins/chain/plugin_chain_executor.h"
#include "app/plugins/plugin_manager.h"
#include "tests/app/plugins/support/plugin_rig.h"

namespace qirvo::plugins {
namespace {

using records::Json;

// The flag is what brings a plugin into the chain here without an install call: A and B carry it
// and run, C lacks it and its key c never shows up in the result.
Json preinstalled(Json manifest) {
  manifest["isPreinstalled"] = true;
  return manifest;
}

TEST(PluginServiceChain, RunsTheEnabledPluginsAndCountsThem) {
  test::PluginRig rig;
  rig.addPlugin(preinstalled(test::manifest("A", 0)),
                "function process(c) { c.a = 1; return c; }\nfunction postProcess(c) { return c; }");
  rig.addPlugin(preinstalled(test::manifest("B", 1)), "function process(c) { return c; }");
  rig.addPlugin(test::manifest("C", 2), "function process(c) { c.c = 1; return c; }");  // not installed
  auto runner = std::make_shared<PluginScriptRunner>(Json::object(), [] { return std::string("var __logs = [];"); });
  PluginManager manager(rig.repository(), "0.17.5", std::make_shared<PluginChainExecutor>(runner));
  const PluginChainResult result = test::PluginRig::wait(manager.applyPlugins(nlohmann::ordered_json{{"mode", "rule"}}));
  EXPECT_EQ(result.config, (nlohmann::ordered_json{{"mode", "rule"}, {"a", 1}}));
  EXPECT_TRUE(result.success);
  EXPECT_FALSE(result.error);
  // B counts although it defines no postProcess and changes nothing.
  EXPECT_EQ(result.appliedCount, 2);
  EXPECT_EQ(result.logs.front(), "Processing plugin: A (priority: 0)");

  test::PluginRig::wait(manager.setEnabled("A", false));
  test::PluginRig::wait(manager.setEnabled("B", false));
  const PluginChainResult none = test::PluginRig::wait(manager.applyPlugins(nlohmann::ordered_json{{"mode", "rule"}}));
  EXPECT_EQ(none.config, (nlohmann::ordered_json{{"mode", "rule"}}));
  EXPECT_EQ(none.logs, std::vector<std::string>{kNoEnabledPluginsLog});
  EXPECT_EQ(none.appliedCount, 0);
}

}  // namespace
}  // namespace qirvo::plugins
