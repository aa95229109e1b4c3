#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/plugins/chain/plugin_chain_executor.h"
#include "tests/app/config/wait_task.h"

namespace qirvo::plugins {
namespace {

using config::test::waitOrThrow;
using records::Json;
using records::OpenJson;

std::string source(const std::string& name) {
  std::ifstream in(std::string(QIRVO_OFFICIAL_SCRIPTS_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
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

class OfficialScriptsTest : public ::testing::Test {
 protected:
  PluginExecutionReport run(const std::string& script, const Json& config, const Json& settings) {
    PluginDetail d;
    d.plugin.id = "x";
    d.plugin.name = "X";
    d.plugin.script = source(script);
    d.installed = InstalledPlugin{"x", true, 0, std::nullopt, mapOf(settings)};
    return waitOrThrow(executor.run(mapOf(config), {d}));
  }
  PluginChainExecutor executor{std::make_shared<PluginScriptRunner>(
      Json::object(), [] { return source("js_engine_helpers.js"); })};
};

TEST_F(OfficialScriptsTest, DnsListenFromTheSettingElseTheDefault) {
  struct Case {
    Json config;
    Json settings;
    Json dns;
  };
  const Case cases[] = {
      {{{"dns", {{"enable", true}}}}, {{"listen", "127.0.0.1:5353"}}, {{"enable", true}, {"listen", "127.0.0.1:5353"}}},
      {{{"dns", {{"listen", "0.0.0.0:53"}}}}, Json::object(), {{"listen", "0.0.0.0:1053"}}},
      {{{"dns", {{"listen", "0.0.0.0:53"}}}}, {{"listen", ""}}, {{"listen", "0.0.0.0:1053"}}},
      {{{"dns", {{"listen", "0.0.0.0:53"}}}}, {{"listen", " "}}, {{"listen", " "}}},  // as the settings read it back
      {{{"dns", {{"listen", "0.0.0.0:53"}}}}, {{"listen", 53}}, {{"listen", "0.0.0.0:1053"}}},
      {{{"dns", Json::array()}}, {{"listen", "127.0.0.1:1"}}, {{"listen", "127.0.0.1:1"}}},
      {Json::object(), Json::object(), {{"listen", "0.0.0.0:1053"}}},
  };
  for (const Case& c : cases) {
    const PluginExecutionReport report = run("dns-optimize/dns_optimize.js", c.config, c.settings);
    ASSERT_TRUE(report.success) << c.config.dump();
    EXPECT_EQ(jsonOf(report.config)["dns"], c.dns) << c.config.dump() << c.settings.dump();
  }
}

TEST_F(OfficialScriptsTest, RuleGroupsComeFirstAndBadOnesAreSkipped) {
  const Json profile = Json::parse(R"({"proxies": [{"name": "HK"}],
    "proxy-groups": [{"name": "Auto", "type": "url-test", "proxies": ["HK"]}],
    "rules": ["MATCH,Auto"], "mode": "rule"})");
  const Json settings = {{"user-extra-rules-plugin-input", Json::parse(R"({"groups": [
    {"id": "1", "name": "Work", "rules": ["DOMAIN,a.com", "IP-CIDR,1.1.1.1/32,no-resolve", "DOMAIN-REGEX,^a{1,2}$"]},
    {"id": "2", "rules": ["DOMAIN,lost.com"]},
    {"id": "3", "name": "HK", "rules": ["DOMAIN,clash.com"]},
    {"id": "4", "name": "Auto", "rules": ["DOMAIN,clash2.com"]},
    {"id": "5", "name": "Home", "rules": ["DOMAIN-SUFFIX,b.org"]}]})")}};
  const PluginExecutionReport report = run("user-extra-rules/user_extra_rules.js", profile, settings);
  ASSERT_TRUE(report.success);
  const Json out = jsonOf(report.config);
  EXPECT_EQ(out["rules"], Json({"DOMAIN,a.com,Work", "IP-CIDR,1.1.1.1/32,Work,no-resolve", "DOMAIN-SUFFIX,b.org,Home",
                                "MATCH,Auto"}));
  EXPECT_EQ(out["proxy-groups"], Json::parse(R"([{"name": "Auto", "type": "url-test", "proxies": ["HK"]},
    {"name": "Work", "type": "select", "proxies": ["Auto", "DIRECT"]},
    {"name": "Home", "type": "select", "proxies": ["Auto", "DIRECT"]}])"));
  int skipped = 0;
  for (const std::string& l : report.logs) skipped += l.rfind("[WARN] Skipped", 0) == 0;
  EXPECT_EQ(skipped, 4);  // the regex with a comma, the nameless group, the two taken names
}

TEST_F(OfficialScriptsTest, WithoutRuleGroupsTheInputIsUntouched) {
  const engine::ScriptMap in = mapOf(Json::parse(R"({"rules": ["MATCH,DIRECT"], "proxy-groups": []})"));
  for (const Json& settings : {Json::object(), Json{{"user-extra-rules-plugin-input", {{"groups", Json::array()}}}}}) {
    PluginDetail d;
    d.plugin.id = "x";
    d.plugin.name = "X";
    d.plugin.script = source("user-extra-rules/user_extra_rules.js");
    d.installed = InstalledPlugin{"x", true, 0, std::nullopt, mapOf(settings)};
    const PluginExecutionReport report = waitOrThrow(executor.run(in, {d}));
    ASSERT_TRUE(report.success);
    EXPECT_TRUE(report.config.find("rules")->sharesStorageWith(*in.find("rules")));
    EXPECT_TRUE(report.config.find("proxy-groups")->sharesStorageWith(*in.find("proxy-groups")));
  }
}

TEST_F(OfficialScriptsTest, ConsoleLinesOfTheHelpers) {
  const std::string script =
      "function process(c) { console.log('a', 1, {b: 2}); console.warn('w'); console.error('e'); return c; }\n"
      "function postProcess(c) { return c; }";
  PluginDetail d;
  d.plugin.id = "x";
  d.plugin.name = "X";
  d.plugin.script = script;
  d.installed = InstalledPlugin{"x", true, 0, std::nullopt, {}};
  const PluginExecutionReport report = waitOrThrow(executor.run(mapOf(Json::object()), {d}));
  EXPECT_EQ(report.logs[1], "a 1 {\"b\":2}");
  EXPECT_EQ(report.logs[2], "[WARN] w");
  EXPECT_EQ(report.logs[3], "[ERROR] e");
}

}  // namespace
}  // namespace qirvo::plugins
