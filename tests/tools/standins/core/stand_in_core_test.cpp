#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/support/temp_dir.h"
#include "tests/tools/standins/core/stand_in_process.h"
#include "tools/standins/core/safety_guards.h"
#include "tools/standins/core/scenario.h"

namespace qirvo::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

// The result is JSON text, not an object, because initClash takes its data as a string.
std::string initData(const std::string& home) { return json{{"home-dir", home}, {"version", 1}}.dump(); }

// Expects one JSON value per line. A line cut short makes json::parse throw and fails the test,
// while a file that can't be opened gives an empty list.
std::vector<json> readJournal(const std::filesystem::path& path) {
  std::vector<json> out;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) out.push_back(json::parse(line));
  return out;
}

// The configuration text the app pushes with setupConfig: params around a config text.
std::string setupData(const json& config, const json& selectedMap = json::object()) {
  // The configuration is encoded twice: config.dump() makes it a string member, and the outer
  // dump() makes the whole a string too. The receiver has to parse the outer text first and then
  // "config" by itself.
  return json{{"selected-map", selectedMap},
              {"test-url", "http://127.0.0.1:9/generate_204"},
              {"ios-packet-tunnel-system-proxy", false},
              {"ios-packet-tunnel-include-all-networks", false},
              {"config", config.dump()}}
      .dump();
}

// Shared by several tests that depend on its order: "Proxy" is changed as proxy-groups[0], and
// GLOBAL is expected to list the groups and then the proxies as they stand here. "Proxy" names
// "Auto" before that group is defined, so members can be resolved only once all names are known.
// The URLs point at loopback.
const json kConfig = {
    {"log-level", "info"},
    {"proxies", {{{"name", "hk-1"}, {"type", "ss"}}, {{"name", "jp-1"}, {"type", "vmess"}}}},
    {"proxy-groups",
     {{{"name", "Proxy"}, {"type", "select"}, {"proxies", {"Auto", "hk-1", "jp-1", "DIRECT"}}, {"icon", "i.png"}},
      {{"name", "Auto"}, {"type", "url-test"}, {"proxies", {"hk-1", "jp-1"}}, {"url", "http://127.0.0.1:9/t"}},
      {{"name", "vuvadar-strategy"}, {"type", "fallback"}, {"proxies", {"DIRECT"}}, {"hidden", true}}}},
    {"proxy-providers", {{"sub", {{"type", "http"}, {"url", "http://127.0.0.1:9/p"}, {"path", "p/sub.yaml"}}}}},
    {"rules", {"MATCH,Proxy"}}};

TEST(StandInCore, ReadinessFlipsOnlyAfterASuccessfulInitClash) {
  TempDir home("home");
  StandInProcess core({});
  // Sent with a fixed id rather than through call(), so that the complete reply and the stderr
  // echo can be compared word for word.
  core.request("getIsInit", nullptr, "getIsInit#1");
  auto reply = core.readJson();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (json{{"method", "getIsInit"}, {"data", false}, {"id", "getIsInit#1"}, {"code", 0}}));
  EXPECT_EQ(core.readStderrLine(), "[SERVER] action: method=getIsInit, id=getIsInit#1");

  // The "missing" directory is never created under the temporary home, so initClash answers false,
  // and the next probe shows that the failure left readiness unset.
  EXPECT_EQ(core.call("initClash", initData(home.str() + "/missing"))["data"], false);
  EXPECT_EQ(core.call("getIsInit", nullptr)["data"], false);
  EXPECT_EQ(core.call("initClash", initData(home.str()))["data"], true);
  EXPECT_EQ(core.call("getIsInit", nullptr)["data"], true);
}

TEST(StandInCore, ExitsAtOnceOnStdinEndAndOnSigterm) {
  // Each way of ending needs a process of its own, since the first one is gone after its turn.
  for (bool bySignal : {false, true}) {
    StandInProcess core({});
    // An answered call proves that the process is up before the clock starts. It also keeps
    // SIGTERM from arriving during startup, when its default action could still end the process
    // with a signal status instead of 0.
    ASSERT_EQ(core.call("getIsInit", nullptr)["data"], false);
    auto t0 = Clock::now();
    if (bySignal) core.signal(SIGTERM);
    else core.closeStdin();
    EXPECT_EQ(core.waitExit(), 0) << (bySignal ? "SIGTERM" : "stdin end");
    EXPECT_LT(Clock::now() - t0, 300ms);
  }
}

TEST(StandInCore, IgnoreSigtermModeSurvivesSigtermAndStdinEndUntilSigkill) {
  TempDir dir("j");
  StandInProcess core(StandInProcess::Options().withScenario(R"({"start":"ignore-sigterm"})").withJournal(dir.str() + "/j.jsonl"));
  // Waits for a reply first, so the signal reaches a process that has finished starting in this
  // mode.
  ASSERT_EQ(core.call("getIsInit", nullptr)["data"], false);
  core.signal(SIGTERM);
  core.closeStdin();
  // waitExit gives no value when the time runs out, which here is the wanted result.
  EXPECT_FALSE(core.waitExit(150ms)) << "must still run after SIGTERM and the end of stdin";
  core.signal(SIGKILL);
  // A death by signal is reported the way a shell does it, as 128 plus the signal number: SIGKILL
  // is 9, so 137.
  EXPECT_EQ(core.waitExit(), 128 + SIGKILL);
  // SIGKILL leaves the process no chance to flush anything, so this note is found only if the
  // journal line was written out when SIGTERM came.
  bool noted = false;
  for (const auto& e : readJournal(dir / "j.jsonl")) noted = noted || e["line"] == "SIGTERM ignored";
  EXPECT_TRUE(noted);
}

TEST(StandInCore, DelayModeReadsNothingUntilTheDelayHasPassed) {
  StandInProcess core(StandInProcess::Options().withScenario(R"({"start":"delay:250"})"));
  // The clock starts after the process has been launched, so a little of the 250 ms may already be
  // gone. The lower bound of 240 ms below leaves room for that.
  auto t0 = Clock::now();
  core.request("getIsInit", nullptr, "probe#1");
  EXPECT_FALSE(core.readLine(120ms)) << "the probe must time out while the stand-in is not reading";
  // The request is not sent again: the line written during the delay waits in the pipe and is
  // answered once reading begins.
  auto reply = core.replyFor("probe#1");
  ASSERT_TRUE(reply);
  EXPECT_GE(Clock::now() - t0, 240ms);
  EXPECT_EQ((*reply)["data"], false);
}

TEST(StandInCore, MuteModeReadsAndEchoesButNeverAnswers) {
  StandInProcess core(StandInProcess::Options().withScenario(R"({"start":"mute"})"));
  core.request("getIsInit", nullptr, "probe#1");
  // The echo proves that the request was read, so the silence on stdout comes from the mute mode
  // and not from a process that never got the line.
  EXPECT_EQ(core.readStderrLine(), "[SERVER] action: method=getIsInit, id=probe#1");
  EXPECT_FALSE(core.readLine(150ms));
  EXPECT_FALSE(core.waitExit(0ms)) << "mute keeps running";
}

TEST(StandInCore, ExitModeWritesThreeStderrLinesAndExitsBeforeReading) {
  StandInProcess core(StandInProcess::Options().withScenario(R"({"start":"exit:3"})"));
  EXPECT_EQ(core.waitExit(), 3);
  // Collects lines until none comes within 100 ms. The size is asserted before lines[0] is used,
  // as an empty list would make that access invalid.
  std::vector<std::string> lines;
  while (auto l = core.readStderrLine(100ms)) lines.push_back(*l);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[STANDIN] scripted exit, code=3");
  EXPECT_FALSE(core.readLine(0ms)) << "nothing on stdout";

  // "exitStderr" replaces the default lines instead of adding to them, and an exit code of 0 is
  // accepted as well.
  StandInProcess custom(StandInProcess::Options().withScenario(R"({"start":"exit:0","exitStderr":["only line"]})"));
  EXPECT_EQ(custom.waitExit(), 0);
  EXPECT_EQ(custom.readStderrLine(100ms), "only line");
}

TEST(StandInCore, ExitAfterLinesAnswersTheEarlierLinesOnly) {
  // The numbers are the line count and then the exit code: the first line is answered, and the
  // second ends the process with code 5 before it gets a reply.
  StandInProcess core(StandInProcess::Options().withScenario(R"({"start":"exit-after-lines:2:5"})"));
  EXPECT_EQ(core.call("getIsInit", nullptr)["data"], false);
  core.request("getProxies", nullptr, "second");
  EXPECT_EQ(core.waitExit(), 5);
  EXPECT_FALSE(core.replyFor("second", 100ms));
}

TEST(StandInCore, GarbageModeWritesBrokenLinesThenServesNormally) {
  StandInProcess core(StandInProcess::Options().withScenario(R"({"start":"garbage"})"));
  std::vector<std::string> lines;
  for (int i = 0; i < 5; ++i) lines.push_back(core.readLine().value_or("<none>"));
  // Each line is broken in its own way: text that isn't JSON, JSON that is an array instead of an
  // object, a reply with an error code, a method nobody knows, and bad UTF-8.
  EXPECT_FALSE(json::accept(lines[0]));
  EXPECT_TRUE(json::parse(lines[1]).is_array());
  EXPECT_EQ(json::parse(lines[2])["code"], 1);
  EXPECT_EQ(json::parse(lines[3])["method"], "noSuchMethod");
  EXPECT_FALSE(json::accept(lines[4])) << "the last line carries invalid UTF-8";
  // The byte 0xff can't occur in valid UTF-8, so finding it shows that the raw byte came through
  // the pipe unchanged.
  EXPECT_NE(lines[4].find('\xff'), std::string::npos);
  // The garbage comes only at the start; a normal request afterwards is answered as usual.
  EXPECT_EQ(core.call("getIsInit", nullptr)["data"], false);
}

TEST(StandInCore, DelayedRepliesComeOutOfOrderMatchedById) {
  // The proxies come from the scenario's own "config", so no setupConfig call is needed before the
  // delay tests. In "delays" a bare number such as 20 is the value, answered without a wait.
  StandInProcess core(StandInProcess::Options().withScenario(R"({
    "methods": {"getProxies": {"delayMs": 150}},
    "config": {"proxies": [{"name": "slow", "type": "ss"}, {"name": "fast", "type": "ss"}]},
    "delays": {"slow": {"value": 300, "afterMs": 100}, "fast": 20, "gone": "hang"}})"));
  core.request("getProxies", nullptr, "p");
  core.request("asyncTestDelay", json{{"proxy-name", "slow"}, {"timeout", 5000}, {"test-url", "u"}}.dump(), "d-slow");
  core.request("asyncTestDelay", json{{"proxy-name", "gone"}, {"timeout", 5000}, {"test-url", "u"}}.dump(), "d-gone");
  core.request("asyncTestDelay", json{{"proxy-name", "fast"}, {"timeout", 5000}, {"test-url", "u"}}.dump(), "d-fast");
  core.request("getIsInit", nullptr, "i");
  std::vector<std::string> order;
  // Five requests go out but four replies are read, because "gone" hangs. The waits decide the
  // order: "d-fast" and "i" at once, "d-slow" after 100 ms and "p" after 150 ms, although "p" was
  // sent first.
  for (int i = 0; i < 4; ++i) {
    auto j = core.readJson();
    ASSERT_TRUE(j);
    order.push_back((*j)["id"]);
    if ((*j)["id"] == "d-slow") {
      // The data of a delay reply is itself JSON text and has to be parsed a second time.
      EXPECT_EQ(json::parse((*j)["data"].get<std::string>()), (json{{"name", "slow"}, {"url", "u"}, {"value", 300}}));
    }
    if ((*j)["id"] == "p") {
      EXPECT_EQ((*j)["method"], "getProxies");
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"d-fast", "i", "d-slow", "p"}));
  EXPECT_FALSE(core.readLine(60ms)) << "a hanging delay test is never answered";
}

TEST(StandInCore, PerMethodOverridesReplaceCodeDataAndReplies) {
  TempDir home("home");
  StandInProcess core(StandInProcess::Options().withScenario(R"({"methods": {
      "getProxies": {"code": -1},
      "updateDns": {"data": "scripted"},
      "getTraffic": {"noReply": true},
      "reloadGeoDatabases": [{"data": false}, {"data": true}],
      "startListener": {"panic": "runtime error: index out of range", "stack": "main.go:1"},
      "initClash": {"data": false}}})"));
  // Only "code" is overridden here, so the data still comes from the real handler.
  auto proxies = core.call("getProxies", nullptr);
  EXPECT_EQ(proxies["code"], -1);
  EXPECT_TRUE(proxies["data"].contains("GLOBAL")) << "the handler still ran";
  EXPECT_EQ(core.call("updateDns", "1.1.1.1")["data"], "scripted");
  core.request("getTraffic", false, "t");
  EXPECT_FALSE(core.replyFor("t", 100ms));
  // An array gives one step per call: the first call takes false, the second true, and the third
  // stays on the last step.
  EXPECT_EQ(core.call("reloadGeoDatabases", nullptr)["data"], false);
  EXPECT_EQ(core.call("reloadGeoDatabases", nullptr)["data"], true);
  EXPECT_EQ(core.call("reloadGeoDatabases", nullptr)["data"], true) << "the last step repeats";
  // The home directory exists, so this false can come only from the override.
  EXPECT_EQ(core.call("initClash", initData(home.str()))["data"], false);
  EXPECT_EQ(core.call("getIsInit", nullptr)["data"], false) << "a scripted initClash failure leaves it uninitialised";

  core.request("startListener", nullptr, "sl#1");
  // A scripted panic still produces a reply. Waiting for it first means the action has been
  // handled before stderr is searched.
  ASSERT_TRUE(core.replyFor("sl#1"));
  std::string panicLine;
  // stderr also carries the action echoes, so this reads until 200 ms pass without a line and
  // keeps the last one with the panic prefix.
  while (auto l = core.readStderrLine(200ms))
    if (l->rfind("[SERVER] action panic:", 0) == 0) panicLine = *l;
  EXPECT_EQ(panicLine,
            "[SERVER] action panic: method=startListener, id=sl#1, panic=runtime error: index out of range, "
            "stack=main.go:1");
}

TEST(StandInCore, OverrideExitAndAfterMuteEndTheService) {
  StandInProcess exiting(StandInProcess::Options().withScenario(R"({"methods": {"setupConfig": {"exit": 9, "stderr": ["fatal: boom"]}}})"));
  EXPECT_EQ(exiting.call("getIsInit", nullptr)["data"], false);
  exiting.request("setupConfig", setupData(json::object()), "s");
  EXPECT_EQ(exiting.waitExit(), 9);
  // The echoes of the two requests come on stderr as well; the scripted line has to be the final
  // one before the exit.
  std::string last;
  while (auto l = exiting.readStderrLine(100ms)) last = *l;
  EXPECT_EQ(last, "fatal: boom");

  // "after" takes effect once the reply is out: the first call is answered, and the second, to the
  // same method, gets nothing.
  StandInProcess muting(StandInProcess::Options().withScenario(R"({"methods": {"getIsInit": {"after": "mute"}}})"));
  EXPECT_EQ(muting.call("getIsInit", nullptr)["data"], false);
  muting.request("getIsInit", nullptr, "later");
  EXPECT_FALSE(muting.replyFor("later", 150ms));
}

TEST(StandInCore, JournalRecordsEveryLineWithMonotonicTimes) {
  TempDir dir("j");
  // Taken from the steady clock in microseconds, the unit of the journal's "t". That clock is
  // shared by all processes on the machine, so the child's times must fall between this value and
  // the one taken after it has ended.
  auto before = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
  {
    StandInProcess core(StandInProcess::Options().withJournal(dir.str() + "/journal.jsonl"));
    core.call("getIsInit", nullptr);
    // Journaled as an incoming line but without a method, so it shows up as "in:-" in the summary,
    // with no "out" entry to match it.
    core.send("not json");
    core.call("changeProxy", json{{"group-name", "GLOBAL"}, {"proxy-name", "DIRECT"}}.dump());
    core.closeStdin();
    ASSERT_EQ(core.waitExit(), 0);
  }
  auto after = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
  auto entries = readJournal(dir / "journal.jsonl");
  // Keeps only requests and replies, in journal order. Other entries, such as stderr lines and the
  // closing note, are still checked for their times.
  std::vector<std::string> summary;
  long long last = 0;
  for (const auto& e : entries) {
    long long t = e["t"];
    EXPECT_GE(t, last);
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    last = t;
    std::string dirName = e["dir"];
    if (dirName == "in" || dirName == "out") summary.push_back(dirName + ":" + e.value("method", "-"));
  }
  EXPECT_EQ(summary, (std::vector<std::string>{"in:getIsInit", "out:getIsInit", "in:-", "in:changeProxy",
                                               "out:changeProxy"}));
  // With a start position of 0, rfind can match only at the beginning, so a result of 0 means that
  // the line has this prefix.
  EXPECT_EQ(entries[1]["line"].get<std::string>().rfind(R"({"method":"getIsInit")", 0), 0u);
  EXPECT_EQ(entries[2]["dir"], "err");
  EXPECT_EQ(entries.back()["line"], "exit code=0 reason=stdin closed");
}

TEST(StandInCore, SetupConfigLoadsTheModelThatGetProxiesServes) {
  StandInProcess core({});
  // An empty string means success, while a failure puts its message in the same field. "jp-1" is a
  // member of "Proxy" and is taken over; "nope" is no member of "Auto" and is dropped.
  EXPECT_EQ(core.call("setupConfig", setupData(kConfig, {{"Proxy", "jp-1"}, {"Auto", "nope"}}))["data"], "");
  json p = core.call("getProxies", nullptr)["data"];
  EXPECT_EQ(p["DIRECT"], (json{{"name", "DIRECT"}, {"type", "Direct"}}));
  EXPECT_EQ(p["REJECT"], (json{{"name", "REJECT"}, {"type", "Reject"}}));
  EXPECT_EQ(p["hk-1"], (json{{"name", "hk-1"}, {"type", "ss"}}));
  // This group has no "url" of its own, so testUrl comes from the "test-url" sent beside the
  // configuration. "Auto" below has one and keeps it.
  EXPECT_EQ(p["Proxy"], (json{{"name", "Proxy"}, {"type", "Selector"}, {"now", "jp-1"},
                              {"all", {"Auto", "hk-1", "jp-1", "DIRECT"}}, {"hidden", false},
                              {"testUrl", "http://127.0.0.1:9/generate_204"}, {"icon", "i.png"}}));
  EXPECT_EQ(p["Auto"]["type"], "URLTest");
  EXPECT_EQ(p["Auto"]["now"], "hk-1") << "an unknown selection falls back to the first member";
  EXPECT_EQ(p["Auto"]["testUrl"], "http://127.0.0.1:9/t");
  EXPECT_EQ(p["vuvadar-strategy"]["type"], "Fallback");
  EXPECT_EQ(p["vuvadar-strategy"]["hidden"], true);
  EXPECT_EQ(p["GLOBAL"]["type"], "Selector");
  // Groups come first, then proxies, each in configuration order. The hidden group is listed too,
  // but the built-in DIRECT and REJECT are not.
  EXPECT_EQ(p["GLOBAL"]["all"], (json{"Proxy", "Auto", "vuvadar-strategy", "hk-1", "jp-1"}));

  EXPECT_EQ(core.call("changeProxy", json{{"group-name", "Proxy"}, {"proxy-name", "hk-1"}}.dump())["data"], "");
  EXPECT_EQ(core.call("getProxies", nullptr)["data"]["Proxy"]["now"], "hk-1");
  EXPECT_THAT(core.call("changeProxy", json{{"group-name", "Nope"}, {"proxy-name", "hk-1"}}.dump())["data"].get<std::string>(),
              HasSubstr("not found"));
  EXPECT_THAT(core.call("changeProxy", json{{"group-name", "Auto"}, {"proxy-name", "DIRECT"}}.dump())["data"].get<std::string>(),
              HasSubstr("not a member"));
  EXPECT_EQ(core.call("changeProxy", json{{"group-name", "Auto"}, {"proxy-name", ""}}.dump())["data"], "")
      << "an empty choice releases an automatic group";
  // After the release "Auto" is back on its first member, "hk-1".
  EXPECT_EQ(core.call("getProxies", nullptr)["data"]["Auto"]["now"], "hk-1");
  EXPECT_THAT(core.call("changeProxy", json{{"group-name", "Proxy"}, {"proxy-name", ""}}.dump())["data"].get<std::string>(),
              HasSubstr("not a member"))
      << "a selector takes no empty choice";

  json providers = json::parse(core.call("getExternalProviders", nullptr)["data"].get<std::string>());
  ASSERT_EQ(providers.size(), 1u);
  EXPECT_EQ(providers[0]["name"], "sub");
  EXPECT_EQ(providers[0]["vehicle-type"], "HTTP");
  EXPECT_EQ(core.call("updateExternalProvider", "sub")["data"], "");
  bool loaded = false;
  // The event is not the answer to the call, so it is looked for among all the lines read so far
  // and compared as a whole, with its empty id.
  for (const auto& j : core.seen())
    loaded = loaded || j == json{{"method", "message"}, {"data", {{"type", "loaded"}, {"data", "sub"}}}, {"id", ""}, {"code", 0}};
  EXPECT_TRUE(loaded) << "updateExternalProvider pushes a loaded event";

  struct Bad {
    std::string data;
    std::string error;
  };
  // Each copy differs from the accepted configuration in one point, so the error can be traced to
  // that change alone.
  json unknownMember = kConfig;
  unknownMember["proxy-groups"][0]["proxies"].push_back("ghost");
  json dupName = kConfig;
  dupName["proxies"].push_back({{"name", "hk-1"}, {"type", "ss"}});
  // The four cases fail at different depths: a group member that doesn't exist, a name used twice,
  // data that isn't JSON, and a "config" text that parses but is an array.
  for (const Bad& bad : {Bad{setupData(unknownMember), "unknown member 'ghost'"},
                         Bad{setupData(dupName), "duplicate"},
                         Bad{"{not json", "not a JSON object text"},
                         Bad{json{{"config", "[1]"}}.dump(), "config is not a JSON object text"}}) {
    EXPECT_THAT(core.call("setupConfig", bad.data)["data"].get<std::string>(), HasSubstr(bad.error)) << bad.error;
  }
  // "hk-1" was set by changeProxy and by no setup, so seeing it here means the failed setups
  // neither replaced the groups nor reset the choice.
  EXPECT_EQ(core.call("getProxies", nullptr)["data"]["Proxy"]["now"], "hk-1") << "a rejected setup keeps the model";
  // An empty configuration is valid and does replace the model: GLOBAL remains, with no members.
  EXPECT_EQ(core.call("setupConfig", json{{"config", "{}"}}.dump())["data"], "");
  EXPECT_EQ(core.call("getProxies", nullptr)["data"]["GLOBAL"]["all"], json::array());
}

TEST(StandInCore, ProvidersCarryTheScenariosSubscriptionInfo) {
  const json info = {{"upload", 1024}, {"download", 2048}, {"total", 1 << 30}, {"expire", 1893456000}};
  StandInProcess core(StandInProcess::Options{}.withScenario(json{{"providerInfo", {{"sub", info}}}}.dump()));
  json config = kConfig;
  // A second provider that "providerInfo" doesn't name, to show that the information is matched by
  // provider name and not given to both.
  config["proxy-providers"]["plain"] = {{"type", "http"}, {"url", "http://127.0.0.1:9/q"}, {"path", "p/q.yaml"}};
  ASSERT_EQ(core.call("setupConfig", setupData(config))["data"], "");
  const json list = json::parse(core.call("getExternalProviders", nullptr)["data"].get<std::string>());
  ASSERT_EQ(list.size(), 2u);
  for (const json& p : list) {
    if (p["name"] == "sub")
      EXPECT_EQ(p["subscription-info"], info);
    else
      EXPECT_FALSE(p.contains("subscription-info")) << "a provider the scenario does not name has none";
  }
  // The single-provider call has to carry the same information as the list.
  EXPECT_EQ(json::parse(core.call("getExternalProvider", "sub")["data"].get<std::string>())["subscription-info"], info);
}

TEST(StandInCore, ProxiesPassTheirClientExtraThrough) {
  StandInProcess core({});
  // json::array keeps this a list holding one object, since nested braces alone could be read as
  // another shape.
  const json chips = {{"chips", json::array({{{"content", "IPLC"}, {"color", "#FF0000"}}})}};
  json config = kConfig;
  config["proxies"][0]["x-client-extra"] = chips;
  // A proxy whose entry is present but null, as opposed to DIRECT, which has none at all; both
  // must be served without the key.
  config["proxies"].push_back({{"name", "bare"}, {"type", "ss"}, {"x-client-extra", nullptr}});
  ASSERT_EQ(core.call("setupConfig", setupData(config))["data"], "");
  const json p = core.call("getProxies", nullptr)["data"];
  const std::string first = config["proxies"][0]["name"];
  EXPECT_EQ(p[first]["x-client-extra"], chips) << "served as written";
  EXPECT_FALSE(p["bare"].contains("x-client-extra")) << "a null entry is left out";
  EXPECT_FALSE(p["DIRECT"].contains("x-client-extra"));
}

TEST(StandInCore, UnsupportedMethodsAnswerWithAnErrorCode) {
  StandInProcess core({});
  for (std::string m : {"getConfig", "startTun", "fetchLogs", "notAMethod"}) {
    auto r = core.call(m, nullptr);
    EXPECT_EQ(r["code"], -1) << m;
    EXPECT_EQ(r["data"], "unsupported method " + m);
  }
}

TEST(StandInCore, EventsFromScenarioControlSocketAndActions) {
  TempDir dir("c");
  std::string sock = dir.str() + "/control.sock";
  StandInProcess core(StandInProcess::Options().withScenario(R"({
    "logLevel": "debug",
    "startEvents": [{"type": "log", "data": {"LogLevel": "info", "Payload": "hello", "dateTime": "2024-01-01 00:00:00.000"}}],
    "connections": [{"id": "c1", "upload": 5, "download": 7}, {"id": "c2", "upload": 1, "download": 2}]})").withControl(sock));
  // The start event arrives before any request has been sent, so it must be the first line on
  // stdout.
  auto first = core.readJson();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["id"], "");
  EXPECT_EQ((*first)["method"], "message");
  EXPECT_EQ((*first)["data"]["data"]["Payload"], "hello");

  core.request("getTraffic", false, "tr#1");
  // The log event is written before the reply. Reading it here and only then asking for the reply
  // keeps the two in order.
  auto actionLog = core.readJson();  // at debug level every action is also logged
  ASSERT_TRUE(actionLog);
  EXPECT_EQ((*actionLog)["data"]["type"], "log");
  EXPECT_EQ((*actionLog)["data"]["data"]["LogLevel"], "debug");
  EXPECT_EQ((*actionLog)["data"]["data"]["Payload"], "[ACTION] Received action: method=getTraffic, id=tr#1");
  EXPECT_THAT((*actionLog)["data"]["data"]["dateTime"].get<std::string>(),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}"));
  ASSERT_TRUE(core.replyFor("tr#1"));

  EXPECT_EQ(controlCommand(sock, {{"cmd", "log"}, {"level", "error"},
                                  {"payload", "mixed listener error: listen tcp 127.0.0.1:7890: bind: address already in use"}}),
            "ok");
  // Nothing else is pending on stdout at this point, so the next line has to be the event that the
  // control command caused.
  auto log = core.readJson();
  ASSERT_TRUE(log);
  EXPECT_EQ((*log)["data"]["data"]["LogLevel"], "error");
  EXPECT_THAT((*log)["data"]["data"]["Payload"].get<std::string>(), HasSubstr("address already in use"));

  EXPECT_EQ(controlCommand(sock, {{"cmd", "panic"}, {"method", "getProxies"}, {"id", "x#1"}, {"panic", "nil map"}}), "ok");
  std::string panicLine;
  while (auto l = core.readStderrLine(200ms))
    if (l->rfind("[SERVER] action panic:", 0) == 0) panicLine = *l;
  EXPECT_THAT(panicLine, HasSubstr("method=getProxies, id=x#1, panic=nil map, stack="));

  // Overrides can be changed while the process runs: the very next call gets the new data.
  EXPECT_EQ(controlCommand(sock, {{"cmd", "override"}, {"method", "getIsInit"}, {"value", {{"data", "live"}}}}), "ok");
  EXPECT_EQ(core.call("getIsInit", nullptr)["data"], "live");
  EXPECT_THAT(controlCommand(sock, {{"cmd", "nope"}}), HasSubstr("error"));

  auto conns = json::parse(core.call("getConnections", nullptr)["data"].get<std::string>());
  // The total is the sum over the open connections: 5 for "c1" and 1 for "c2" make 6.
  EXPECT_EQ(conns["uploadTotal"], 6);
  // The first close removes "c2", so the second finds nothing and answers false. closeConnections
  // then has only "c1" left to close.
  EXPECT_EQ(core.call("closeConnection", "c2")["data"], true);
  EXPECT_EQ(core.call("closeConnection", "c2")["data"], false);
  EXPECT_EQ(core.call("closeConnections", nullptr)["data"], true);
  std::vector<std::string> closed;
  // The id is tested first because replies are in this list too, and their data may be a plain
  // string or bool that can't be indexed by "type".
  for (const auto& j : core.seen())
    if (j["id"] == "" && j["data"]["type"] == "request") closed.push_back(j["data"]["data"]["id"]);
  EXPECT_EQ(closed, (std::vector<std::string>{"c2", "c1"}));

  // The process ends instead of answering, so the command returns an empty string and not "ok".
  EXPECT_EQ(controlCommand(sock, {{"cmd", "exit"}, {"code", 4}, {"stderr", {"bye"}}}), "");
  EXPECT_EQ(core.waitExit(), 4);
}

// Generated connections: the count, counters that never fall, a distinct share
// replaced per call and reported closed as "request" events with their last
// counters; the same seed, the same connections.
TEST(StandInCore, GeneratedConnectionsGrowAndTurnOver) {
  const std::string scenario = R"({"generatedConnections": {"count": 40, "replacePerCall": 6, "seed": 7}})";
  // What one getConnections call brought: the listed connections by id, and those reported closed
  // on the way.
  struct Poll {
    std::map<std::string, json> byId;
    std::vector<json> closed;
  };
  const auto poll = [](StandInProcess& core) {
    // Marks where the lines of this call begin, so events of earlier polls aren't counted again.
    // It relies on the closing events being written before the reply, because call() reads no
    // further than that.
    const std::size_t before = core.seen().size();
    const json conns = json::parse(core.call("getConnections", nullptr)["data"].get<std::string>());
    Poll p;
    for (const auto& c : conns["connections"]) p.byId[c["id"].get<std::string>()] = c;
    // A repeated id would overwrite its entry in the map and leave it smaller than the list.
    EXPECT_EQ(p.byId.size(), conns["connections"].size()) << "ids are unique";
    for (std::size_t i = before; i < core.seen().size(); ++i)
      if (core.seen()[i]["id"] == "" && core.seen()[i]["data"]["type"] == "request")
        p.closed.push_back(core.seen()[i]["data"]["data"]);
    return p;
  };
  StandInProcess core(StandInProcess::Options().withScenario(scenario));
  std::vector<Poll> polls;
  for (int i = 0; i < 3; ++i) polls.push_back(poll(core));
  EXPECT_EQ(polls[0].byId.size(), 40u);
  EXPECT_TRUE(polls[0].closed.empty()) << "the first call only opens them";
  // Compares each poll with the one before it. With 40 connections and 6 replaced per call, 34
  // carry over and 6 new ones fill up the count.
  for (std::size_t i = 1; i < polls.size(); ++i) {
    const Poll& was = polls[i - 1];
    const Poll& now = polls[i];
    EXPECT_EQ(now.byId.size(), 40u);
    std::set<std::string> gone;
    // A single connection may stand still between two calls, but at least one download counter
    // must have risen.
    bool grew = false;
    for (const auto& [id, c] : was.byId) {
      const auto it = now.byId.find(id);
      if (it == now.byId.end()) {
        gone.insert(id);
        continue;
      }
      EXPECT_GE(it->second["upload"], c["upload"]) << id;
      EXPECT_GE(it->second["download"], c["download"]) << id;
      grew = grew || it->second["download"] > c["download"];
    }
    EXPECT_TRUE(grew) << "the counters move";
    EXPECT_EQ(gone.size(), 6u) << "call " << i;
    std::set<std::string> reported;
    for (const json& c : now.closed) {
      const std::string id = c["id"].get<std::string>();
      reported.insert(id);
      ASSERT_TRUE(was.byId.contains(id)) << "a closed one was listed before: " << id;
      // The counters in the closing event are the final ones, so they can't be lower than those
      // last listed.
      EXPECT_GE(c["download"], was.byId.at(id)["download"]);
    }
    EXPECT_EQ(reported, gone) << "every replaced one, once, as a request event";
    // The set above would hide a connection reported twice; the plain count of 6 rules that out.
    EXPECT_EQ(now.closed.size(), 6u);
  }
  // A fresh process with the same seed has to repeat the ids and download counters poll by poll,
  // so these may depend on the number of calls but not on the time or the process.
  StandInProcess again(StandInProcess::Options().withScenario(scenario));
  for (const Poll& p : polls) {
    const Poll q = poll(again);
    ASSERT_EQ(q.byId.size(), p.byId.size());
    for (const auto& [id, c] : p.byId) {
      ASSERT_TRUE(q.byId.contains(id)) << id;
      EXPECT_EQ(q.byId.at(id)["download"], c["download"]) << id;
    }
  }
}

TEST(StandInCore, NetworkServiceDnsRunsTheEmulatorUnderTheToolRootOnly) {
  TempDir root("root");
  // The fake tool writes its arguments to a file beside itself, replacing those of the run before.
  // It succeeds only when its third argument is "Empty"; otherwise it prints an error and exits
  // with 4, which covers both outcomes with one script.
  writeFile(root / "usr/sbin/networksetup",
            "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args\"\n[ \"$3\" = Empty ] && exit 0\necho 'no such service' >&2\nexit 4\n");
  ::chmod((root / "usr/sbin/networksetup").c_str(), 0755);
  StandInProcess core(StandInProcess::Options().withEnv({"QIRVO_TOOL_ROOT=" + root.str()}));
  auto failed = core.call("setMacOsNetworkServiceDns", json{{"serviceName", "Wi-Fi"}, {"dnsServers", {"1.1.1.1", "8.8.8.8"}}}.dump());
  EXPECT_EQ(failed["data"]["success"], false);
  EXPECT_EQ(failed["data"]["exitCode"], 4);
  EXPECT_EQ(failed["data"]["stderr"], "no such service\n");
  EXPECT_EQ(readFile(root / "usr/sbin/args"), "-setdnsservers Wi-Fi 1.1.1.1 8.8.8.8\n");
  // An empty server list is passed on as the word "Empty", which is how networksetup clears the
  // servers.
  auto cleared = core.call("setMacOsNetworkServiceDns", json{{"serviceName", "Wi-Fi"}, {"dnsServers", json::array()}}.dump());
  EXPECT_EQ(cleared["data"]["success"], true);
  EXPECT_EQ(readFile(root / "usr/sbin/args"), "-setdnsservers Wi-Fi Empty\n");

  // The request that has just succeeded must fail when no tool root is set.
  StandInProcess noRoot({});
  EXPECT_EQ(noRoot.call("setMacOsNetworkServiceDns", json{{"serviceName", "Wi-Fi"}, {"dnsServers", json::array()}}.dump())["data"]["success"],
            false);
}

TEST(StandInCore, InvalidScenarioIsRefusedWithExitCode2) {
  // Four kinds of mistake: an unknown start mode, a misspelt key ("dealy" is meant to be wrong), a
  // top level that isn't an object, and a value of the wrong type.
  for (std::string s : {R"({"start":"sometimes"})", R"({"methods":{"getIsInit":{"dealy":1}}})", "[1]",
                        R"({"providerInfo":{"sub":5}})"}) {
    StandInProcess core(StandInProcess::Options().withScenario(s));
    EXPECT_EQ(core.waitExit(), 2) << s;
    EXPECT_THAT(core.readStderrLine(100ms).value_or(""), HasSubstr("invalid scenario")) << s;
  }
}

TEST(StandInSafety, RefusesToRunSetUserId) {
  // Two equal ids are accepted, even when both are root; only a difference between them is
  // refused.
  EXPECT_FALSE(standin::setUidRefusal(1000, 1000));
  EXPECT_FALSE(standin::setUidRefusal(0, 0));
  auto refusal = standin::setUidRefusal(1000, 0);
  ASSERT_TRUE(refusal);
  EXPECT_THAT(*refusal, HasSubstr("set-user-ID"));
  EXPECT_EQ(standin::kSetUidExitCode, 97);
}

TEST(StandInSafety, LoopbackHostsOnly) {
  for (const char* host : {"127.0.0.1", "127.8.9.10", "::1", "[::1]", "localhost", "::ffff:127.0.0.1"})
    EXPECT_TRUE(standin::isLoopbackHost(host)) << host;
  for (const char* host : {"10.0.0.1", "0.0.0.0", "::", "192.168.1.1", "example.com", "localhost.example.com",
                           "::ffff:10.0.0.1", ""})
    EXPECT_FALSE(standin::isLoopbackHost(host)) << host;
}

// Every descriptor the running stand-in holds: no TUN device and no socket but
// Unix-domain ones (the control socket), whatever it was asked to do.
TEST(StandInSafety, HoldsNoTunDeviceAndNoNetworkSocket) {
  TempDir dir("s");
  std::string sock = dir.str() + "/control.sock";
  json config = kConfig;
  // Asks for a TUN device outright, so that its absence below means something.
  config["tun"] = {{"enable", true}, {"device", "utun98"}};
  StandInProcess core(StandInProcess::Options().withControl(sock));
  // call() waits for each reply, so whatever these methods open has had its chance before the
  // descriptors are listed. The answers themselves don't matter here.
  for (const auto& [method, data] : std::vector<std::pair<std::string, json>>{
           {"initClash", initData(dir.str())}, {"setupConfig", setupData(config)}, {"startListener", nullptr},
           {"updateDns", "1.1.1.1"}, {"asyncTestDelay", json{{"proxy-name", "hk-1"}, {"timeout", 5000}, {"test-url", "http://1.1.1.1/"}}.dump()},
           {"collectTunDiagnostics", "test"}, {"startTun", nullptr}})
    core.call(method, data);
  ASSERT_EQ(controlCommand(sock, {{"cmd", "state"}}).substr(0, 2), "ok");

  std::string pid = std::to_string(core.pid());
  std::set<std::string> unixInodes;
  {
    std::ifstream f("/proc/" + pid + "/net/unix");
    std::string line;
    // The first line of /proc/<pid>/net/unix holds the column titles.
    std::getline(f, line);
    while (std::getline(f, line)) {
      std::istringstream fields(line);
      std::string field;
      // The empty body is intended: seven reads leave the seventh column, the inode, in "field".
      for (int i = 0; i < 7 && fields >> field; ++i) {
      }
      unixInodes.insert(field);
    }
  }
  int sockets = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + pid + "/fd")) {
    // With an error code, a descriptor that closes between the listing and this read gives an
    // empty target instead of an exception.
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    EXPECT_EQ(target.find("/dev/net/tun"), std::string::npos);
    if (target.rfind("socket:[", 0) == 0) {
      ++sockets;
      // Cuts the number out of "socket:[12345]": 8 characters stand before it and one bracket
      // after it, so 14 - 9 leaves 5 digits.
      std::string inode = target.substr(8, target.size() - 9);
      EXPECT_TRUE(unixInodes.count(inode)) << "socket " << inode << " is not a Unix-domain socket";
    }
  }
  // Without this the loop could pass without having looked at a single socket.
  EXPECT_GE(sockets, 1) << "the control socket itself is seen";
}

TEST(StandInScenario, StartModesParse) {
  using standin::StartKind;
  // "value" is the delay for the delay mode and the exit code for the others. In rows with ok set
  // to false, kind and value are only filler.
  struct Case {
    const char* text;
    bool ok;
    StartKind kind;
    int value;
  };
  // The number rules differ by mode: an exit code may be negative, a delay may not, and a line
  // count of 0 is refused. For "exit-after-lines:3:7" the 7 is checked, as it is the exit code.
  for (const Case& c : {Case{"normal", true, StartKind::normal, 0}, Case{"delay:1500", true, StartKind::delay, 1500},
                        Case{"mute", true, StartKind::mute, 0}, Case{"exit:0", true, StartKind::exit, 0},
                        Case{"exit:-1", true, StartKind::exit, -1}, Case{"exit-after-lines:3:7", true, StartKind::exitAfterLines, 7},
                        Case{"garbage", true, StartKind::garbage, 0}, Case{"delay:", false, StartKind::normal, 0},
                        Case{"delay:-5", false, StartKind::normal, 0}, Case{"exit-after-lines:0:1", false, StartKind::normal, 0},
                        Case{"exit-after-lines:3", false, StartKind::normal, 0}, Case{"exit:x", false, StartKind::normal, 0}}) {
    auto m = standin::parseStartMode(c.text);
    ASSERT_EQ(m.has_value(), c.ok) << c.text;
    // A refused text has nothing more to compare, and reading through the empty optional would be
    // undefined.
    if (!m) continue;
    EXPECT_EQ(m->kind, c.kind) << c.text;
    int value = c.kind == StartKind::delay ? m->delayMs : m->exitCode;
    EXPECT_EQ(value, c.value) << c.text;
  }
  // This mode is reported by a flag of its own, for which the table above has no column.
  EXPECT_TRUE(standin::parseStartMode("ignore-sigterm")->ignoreSigterm);
}

}  // namespace
}  // namespace qirvo::test
