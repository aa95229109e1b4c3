// What the stand-in refuses at setupConfig: a table over the checks, and the
// generator's committed golden configuration through the running stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"
#include "tests/tools/standins/core/stand_in_process.h"
#include "tools/standins/core/config_checks.h"

namespace qirvo::test {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;

// The smallest configuration that passes: the app's listener, group and rule.
json minimal() {
  return json::parse(R"({
    "external-controller": "", "external-ui": "",
    "dns": {"listen": "127.0.0.1:1053"},
    "listeners": [{"name": "vuvadar-in", "type": "http", "port": 7891}],
    "proxies": [{"name": "hk-1", "type": "ss"}],
    "proxy-groups": [{"name": "PROXY", "type": "select", "proxies": ["hk-1"]},
                     {"name": "vuvadar-strategy", "type": "fallback", "proxies": ["DIRECT"]}],
    "rule-providers": {"local": {"type": "file", "behavior": "domain", "path": "geosite/cn.mrs"}},
    "sub-rules": {"inner": ["MATCH,DIRECT"]},
    "rules": ["IN-NAME,vuvadar-in,vuvadar-strategy", "RULE-SET,local,DIRECT,no-resolve",
              "AND,((DOMAIN,a.example),(NETWORK,UDP)),REJECT", "SUB-RULE,(NETWORK,tcp),inner",
              "DOMAIN-SUFFIX,b.example,hk-1", "MATCH,PROXY"]
  })");
}

TEST(StandInConfigChecks, RefusesWhatARealCoreWouldMisroute) {
  TempDir home("checks");
  writeFile(home / "geosite/cn.mrs", "mrs");
  ASSERT_EQ(standin::checkSetupConfig(minimal(), home.str()), "");
  EXPECT_EQ(standin::checkSetupConfig(json::object(), ""), "") << "an empty map is an empty model";

  struct Case {
    const char* what;
    std::function<void(json&)> edit;
    std::string error;  // "" passes
  };
  const std::vector<Case> cases = {
      {"unknown target", [](json& c) { c["rules"].push_back("DOMAIN,x.example,Nope"); }, "unknown target 'Nope'"},
      {"built-in targets",
       [](json& c) {
         for (const char* t : {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "GLOBAL"})
           c["rules"].push_back(std::string("DOMAIN,x.example,") + t);
       },
       ""},
      {"IN-NAME of a missing listener",
       [](json& c) { c["rules"][0] = "IN-NAME,httplib-in,vuvadar-strategy"; }, "unknown listener 'httplib-in'"},
      {"rule set not provided", [](json& c) { c["rules"][1] = "RULE-SET,ghost,DIRECT"; }, "unknown rule provider 'ghost'"},
      {"file provider missing", [](json& c) { c["rule-providers"]["local"]["path"] = "geosite/us.mrs"; },
       "does not exist"},
      {"file provider outside home", [](json& c) { c["rule-providers"]["local"]["path"] = "../cn.mrs"; },
       "outside home-dir"},
      {"no strategy group", [](json& c) { c["proxy-groups"].erase(1); }, "'vuvadar-strategy' is missing"},
      {"external controller set", [](json& c) { c["external-controller"] = "127.0.0.1:9090"; },
       "'external-controller' must be empty"},
      {"external ui set", [](json& c) { c["external-ui"] = "ui"; }, "'external-ui' must be empty"},
      {"external ui null", [](json& c) { c["external-ui"] = nullptr; }, ""},
      {"listener port 0", [](json& c) { c["listeners"][0]["port"] = 0; }, "port is not an integer in 1-65535"},
      {"listener port 1", [](json& c) { c["listeners"][0]["port"] = 1; }, ""},
      {"listener port 65535", [](json& c) { c["listeners"][0]["port"] = 65535; }, ""},
      {"listener port 65536", [](json& c) { c["listeners"][0]["port"] = 65536; }, "port is not an integer"},
      {"listener port text", [](json& c) { c["listeners"][0]["port"] = "7891"; }, "port is not an integer"},
      {"dns.listen without port", [](json& c) { c["dns"]["listen"] = "127.0.0.1"; }, "is not host:port"},
      {"dns.listen port 65536", [](json& c) { c["dns"]["listen"] = "127.0.0.1:65536"; }, "is not host:port"},
      {"dns.listen port 0", [](json& c) { c["dns"]["listen"] = "127.0.0.1:0"; }, "is not host:port"},
      {"dns.listen bare IPv6", [](json& c) { c["dns"]["listen"] = "::1:53"; }, "is not host:port"},
      {"dns.listen bracketed IPv6", [](json& c) { c["dns"]["listen"] = "[::1]:53"; }, ""},
      {"dns.listen any host", [](json& c) { c["dns"]["listen"] = ":53"; }, ""},
  };
  for (const Case& c : cases) {
    json config = minimal();
    c.edit(config);
    const std::string error = standin::checkSetupConfig(config, home.str());
    if (c.error.empty())
      EXPECT_EQ(error, "") << c.what;
    else
      EXPECT_THAT(error, HasSubstr(c.error)) << c.what;
  }
  EXPECT_THAT(standin::checkSetupConfig(minimal(), ""), HasSubstr("before initClash")) << "no home-dir yet";
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string setupData(const std::string& configText) {
  return json{{"selected-map", json::object()},
              {"test-url", "http://127.0.0.1:9/generate_204"},
              {"ios-packet-tunnel-system-proxy", false},
              {"ios-packet-tunnel-include-all-networks", false},
              {"config", configText}}
      .dump();
}

TEST(StandInConfigChecks, TheGeneratorsGoldenPassesAndItsOldNamesAreRefused) {
  TempDir home("golden");
  for (const char* n : {"google", "cn", "netflix"}) writeFile(home / "geosite" / (std::string(n) + ".mrs"), "mrs");
  const json golden = json::parse(slurp(QIRVO_GOLDEN_DIR "/generator/expected.json"));
  const std::string config = replaceAll(golden["config"].dump(), "${HOME}", home.str());

  StandInProcess core({});
  ASSERT_EQ(core.call("initClash", json{{"home-dir", home.str()}, {"version", 1}}.dump())["data"], true);
  EXPECT_EQ(core.call("setupConfig", setupData(config))["data"], "");
  EXPECT_EQ(core.call("getProxies", nullptr)["data"]["vuvadar-strategy"]["type"], "Fallback");

  const std::string renamed =
      replaceAll(replaceAll(config, "vuvadar-in", "httplib-in"), "vuvadar-strategy", "httplib-strategy");
  EXPECT_THAT(core.call("setupConfig", setupData(renamed))["data"].get<std::string>(),
              HasSubstr("'vuvadar-strategy' is missing"));
  const std::string ruleOnly = replaceAll(config, "IN-NAME,vuvadar-in,vuvadar-strategy", "IN-NAME,httplib-in,httplib-strategy");
  EXPECT_THAT(core.call("setupConfig", setupData(ruleOnly))["data"].get<std::string>(),
              HasSubstr("unknown target 'httplib-strategy'"));
  const std::string listenerOnly = replaceAll(config, "IN-NAME,vuvadar-in,", "IN-NAME,httplib-in,");
  EXPECT_THAT(core.call("setupConfig", setupData(listenerOnly))["data"].get<std::string>(),
              HasSubstr("unknown listener 'httplib-in'"));
}

}  // namespace
}  // namespace qirvo::test
