/*
 * Runs small scripts through runPhaseInEngine and checks what comes back: the resulting map, the
 * script's own error, the logs and the peak memory. A PhaseRun reports on two levels. A script
 * that ran and threw, or returned something unusable, gives an output with an error; one that
 * cannot be parsed or runs out of time gives no output and a failure. Some tests also compare
 * storage between input and output maps, to show which keys keep their original value and which
 * were rebuilt from the engine.
 */
#include "app/plugins/engine/script_values.h"

#include <gtest/gtest.h>

namespace qirvo::plugins::engine {
namespace {

using records::Json;
using records::OpenJson;

// log turns its argument into a string before the push. The list has to be called __logs, as the
// run collects its logs from that global.
constexpr const char* kHelper = R"JS(
var __logs = [];
var console = { log: function (m) { __logs.push(String(m)); } };
)JS";

// Each value is wrapped on its own, so the tests can ask key by key whether input and output share
// storage.
ScriptMap mapOf(const Json& object) {
  ScriptMap::Builder b;
  for (const auto& [k, v] : object.items()) b.set(k, OpenJson(v));
  return std::move(b).build();
}

Json jsonOf(const ScriptMap& map) {
  Json out = Json::object();
  for (const auto& [k, v] : map) out[k] = v.json();
  return out;
}

// Defaults for one phase run. The app facts and the user config show up in the script as $app and
// $userConfig; the deadline test replaces the 2000 ms timeout with a shorter one.
PhaseJob job(std::string script, ScriptMap config = {}, std::string phase = "process") {
  PhaseJob j;
  j.config = std::move(config);
  j.phase = std::move(phase);
  j.script = std::move(script);
  j.helperScript = kHelper;
  j.appFacts = Json{{"platform", "macos"}, {"version", "1.2.3"}};
  j.userConfig = Json{{"listen", "127.0.0.1:53"}};
  j.limits.timeout = std::chrono::milliseconds(2000);
  return j;
}

// A script must define both functions or the run ends with kBothFunctionsError, so this adds a
// postProcess that hands its argument back.
std::string both(const std::string& processBody) {
  return "function process(c) {" + processBody + "}\nfunction postProcess(c) { return c; }\n";
}

// ratio is a real here, but a value that passes through the engine comes back as the integer 1.
// The storage tests depend on that difference.
const Json kProfile = Json::parse(R"({"mixed-port": 7890, "ratio": 1.0, "dns": {"listen": "0.0.0.0:53"},
  "proxies": [{"name": "a"}], "rules": ["MATCH,DIRECT"]})");

TEST(ScriptValues, RefusesEveryResultThatIsNoPlainObject) {
  struct Case {
    const char* returned;
    const char* error;
  };
  // The row with a then function is refused although it is an object literal: a callable then
  // makes it a thenable, not a plain map.
  const Case cases[] = {
      {"/x/", kNotPlainResultError},
      {"new Error('boom')", kNotPlainResultError},
      {"[1, 2]", kNotPlainResultError},
      {"42", kNotPlainResultError},
      {"undefined", kNotPlainResultError},
      {"null", kNotPlainResultError},
      {"{ then: function () {} }", kNotPlainResultError},
      {"'text'", kNotPlainResultError},
  };
  for (const Case& c : cases) {
    PhaseRun run = runPhaseInEngine(job(both(std::string("return ") + c.returned + ";"), mapOf(kProfile)));
    ASSERT_TRUE(run.output) << c.returned << ": " << run.failure.value_or("");
    // The refusal sits in the output and not in failure, since the script itself ran to its end.
    EXPECT_EQ(run.output->error.value_or(""), c.error) << c.returned;
  }
  // Just inside: a plain object with a then that is no function is a map.
  PhaseRun run = runPhaseInEngine(job(both("return { then: 1 };")));
  ASSERT_TRUE(run.output && run.output->result);
  EXPECT_EQ(jsonOf(*run.output->result), Json({{"then", 1}}));
}

TEST(ScriptValues, ScriptErrorsAndTheContract) {
  struct Case {
    std::string script;
    std::string phase;
    std::string error;
  };
  // A thrown Error is reported as name and message, a thrown string as it stands. The first two
  // rows lack postProcess and fail in either phase, even when process is the one asked for.
  const Case cases[] = {
      {"function process(c) { return c; }", "process", kBothFunctionsError},
      {"function process(c) { return c; }", "postProcess", kBothFunctionsError},
      {both("throw new Error('bad map');"), "process", "Error: bad map"},
      {both("throw 'plain';"), "process", "plain"},
      {both("undefinedName.x = 1;"), "process", "ReferenceError: identifier 'undefinedName' undefined"},
  };
  for (const Case& c : cases) {
    PhaseRun run = runPhaseInEngine(job(c.script, mapOf(kProfile), c.phase));
    ASSERT_TRUE(run.output) << c.script;
    EXPECT_EQ(run.output->error.value_or(""), c.error) << c.script;
  }
  // Broken syntax leaves nothing to call, so there is no output and the message is in failure.
  PhaseRun syntax = runPhaseInEngine(job("function process( {"));
  EXPECT_FALSE(syntax.output);
  EXPECT_NE(syntax.failure.value_or("").find("SyntaxError"), std::string::npos);
}

TEST(ScriptValues, UntouchedKeysLeaveAsTheValuesTheyCameAs) {
  const ScriptMap in = mapOf(kProfile);
  // The script touches only rules; the values of ratio and dns must come back sharing storage with
  // the input.
  PhaseRun run = runPhaseInEngine(job(both("c.rules.unshift('DOMAIN,x.com,DIRECT'); return c;"), in));
  ASSERT_TRUE(run.output && run.output->result) << run.failure.value_or("") << run.output->error.value_or("");
  const ScriptMap& out = *run.output->result;
  ASSERT_EQ(out.size(), in.size());
  EXPECT_TRUE(out.find("ratio")->sharesStorageWith(*in.find("ratio")));
  EXPECT_TRUE(out.find("ratio")->json().is_number_float());  // 1.0 stays a real
  EXPECT_TRUE(out.find("dns")->sharesStorageWith(*in.find("dns")));
  EXPECT_EQ(out.find("rules")->json(), Json::parse(R"(["DOMAIN,x.com,DIRECT","MATCH,DIRECT"])"));
  // Order counts too: rules was changed but keeps its fifth place.
  std::vector<std::string> keys;
  for (const auto& [k, v] : out) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"mixed-port", "ratio", "dns", "proxies", "rules"}));
}

// A key read and left as it was keeps its value; one read and changed, or
// one whose engine form differs (a whole real), leaves as the engine has it.
TEST(ScriptValues, AKeyReadButLeftAsItWasKeepsItsValue) {
  const ScriptMap in = mapOf(kProfile);
  // All five keys are read here. dns.listen is set to its own value and rules gets an element that
  // is taken off again, so both end equal to the input; only mixed-port gets a new value, 7890 +
  // 1.
  const std::string body =
      "var n = c.proxies.length + c.rules.length + c.ratio + c['mixed-port']; c.dns.listen = c.dns.listen;"
      " c.rules.push('x'); c.rules.pop(); c['mixed-port'] = c['mixed-port'] + 1; return c;";
  PhaseRun run = runPhaseInEngine(job(both(body), in));
  ASSERT_TRUE(run.output && run.output->result) << run.failure.value_or("") << run.output->error.value_or("");
  const ScriptMap& out = *run.output->result;
  EXPECT_TRUE(out.find("proxies")->sharesStorageWith(*in.find("proxies")));
  EXPECT_TRUE(out.find("rules")->sharesStorageWith(*in.find("rules"))) << "changed and changed back";
  EXPECT_TRUE(out.find("dns")->sharesStorageWith(*in.find("dns")));
  EXPECT_FALSE(out.find("ratio")->sharesStorageWith(*in.find("ratio")));
  EXPECT_TRUE(out.find("ratio")->json().is_number_integer()) << "the engine's form of 1.0";
  EXPECT_FALSE(out.find("mixed-port")->sharesStorageWith(*in.find("mixed-port")));
  EXPECT_EQ(out.find("mixed-port")->json(), 7891);
  std::vector<std::string> keys;
  for (const auto& [k, v] : out) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"mixed-port", "ratio", "dns", "proxies", "rules"}));
}

TEST(ScriptValues, SetDeleteAndACopyFollowTheScript) {
  struct Case {
    const char* body;
    Json expected;
  };
  // The for-in copy and the JSON round trip show that c behaves like an ordinary object. A key set
  // to a function or to undefined is dropped, so that row expects the profile unchanged. Equality
  // takes 1 and 1.0 for the same, so these rows do not check the number kind.
  const Case cases[] = {
      {"c.rules = ['MATCH,REJECT']; delete c.dns; c.extra = 1.5; return c;",
       Json::parse(R"({"mixed-port": 7890, "ratio": 1.0, "proxies": [{"name": "a"}], "rules": ["MATCH,REJECT"],
                       "extra": 1.5})")},
      {"var o = {}; for (var k in c) o[k] = c[k]; return o;",
       Json::parse(R"({"mixed-port": 7890, "ratio": 1, "dns": {"listen": "0.0.0.0:53"},
                       "proxies": [{"name": "a"}], "rules": ["MATCH,DIRECT"]})")},
      {"return JSON.parse(JSON.stringify(c));",
       Json::parse(R"({"mixed-port": 7890, "ratio": 1, "dns": {"listen": "0.0.0.0:53"},
                       "proxies": [{"name": "a"}], "rules": ["MATCH,DIRECT"]})")},
      {"c.f = function () {}; c.u = undefined; return c;", kProfile},
      {"return { app: $app.platform, frozen: Object.isFrozen($app), user: $userConfig.listen };",
       Json({{"app", "macos"}, {"frozen", true}, {"user", "127.0.0.1:53"}})},
  };
  for (const Case& c : cases) {
    PhaseRun run = runPhaseInEngine(job(both(c.body), mapOf(kProfile)));
    ASSERT_TRUE(run.output && run.output->result) << c.body << run.failure.value_or("");
    EXPECT_EQ(jsonOf(*run.output->result), c.expected) << c.body;
  }
}

TEST(ScriptValues, TextsCrossTheEngineByteExact) {
  const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
  // The literal is split before 1, since 1 is a hex digit and would extend the escape before it.
  const Json in = Json{{"proxies", Json::array({Json{{"name", flag + " DE\xE2\x80\xA8" "1"}}})},
                       {"__proto__", Json{{"polluted", true}}},
                       {flag, "key"}};
  // __proto__ must arrive as an own key and must not set the prototype of c. The lone half in
  // c.lone has no UTF-8 form and leaves as U+FFFD, while the two escaped pairs in the lookup match
  // the flag key.
  PhaseRun run = runPhaseInEngine(job(both("c.proxies[0].len = c.proxies[0].name.length;"
                                           "c.lone = '\\ud83c' + 'x'; c.proto = Object.getPrototypeOf(c) === Object.prototype;"
                                           "c.copy = c['" "\\ud83c\\udde9\\ud83c\\uddea" "'] ; c.own = c.hasOwnProperty('__proto__');"
                                           "return c;"),
                                      mapOf(in)));
  ASSERT_TRUE(run.output && run.output->result) << run.failure.value_or("") << run.output->error.value_or("");
  const Json out = jsonOf(*run.output->result);
  EXPECT_EQ(out["proxies"][0]["name"], flag + " DE\xE2\x80\xA8" "1");
  EXPECT_EQ(out["proxies"][0]["len"], 9);  // two surrogate pairs, blank, D, E, U+2028, 1
  EXPECT_EQ(out["lone"], "\xEF\xBF\xBDx");
  EXPECT_EQ(out["proto"], true);
  EXPECT_EQ(out["own"], true);
  EXPECT_EQ(out["copy"], "key");
  EXPECT_EQ(out["__proto__"], Json({{"polluted", true}}));
}

TEST(ScriptValues, LogsSurviveAFailure) {
  // The number 7 goes into the list without console.log and is still reported as text; the throw
  // loses neither entry.
  PhaseRun run = runPhaseInEngine(job(both("console.log('before \\ud83c\\udde9'); __logs.push(7); throw new Error('x');")));
  EXPECT_EQ(run.logs, (std::vector<std::string>{"before \xF0\x9F\x87\xA9", "7"}));
  // Once __logs is no longer a list, the logs come back empty.
  PhaseRun replaced = runPhaseInEngine(job(both("__logs = 'no list'; return c;")));
  EXPECT_TRUE(replaced.logs.empty());
}

TEST(ScriptValues, GlobalsNeverReachTheNextPhase) {
  // Sets one global and one property on Object.prototype, which the plain object in the second
  // script would inherit if the two runs shared their globals.
  PhaseRun first = runPhaseInEngine(job(both("globalThis.leak = 1; Object.prototype.bad = 2; return c;")));
  ASSERT_TRUE(first.output && first.output->result);
  PhaseRun second = runPhaseInEngine(job(both("return { leak: typeof leak, bad: typeof ({}).bad };")));
  ASSERT_TRUE(second.output && second.output->result);
  EXPECT_EQ(jsonOf(*second.output->result), Json({{"leak", "undefined"}, {"bad", "undefined"}}));
}

TEST(ScriptValues, MemoryCapBoundsThePhase) {
  // 32 MiB live: a 16 MiB string, held twice.
  PhaseRun fits = runPhaseInEngine(job(both("var s = 'x'; for (var i = 0; i < 24; i++) s = s + s;"
                                            "var t = s + 'y'; return { n: s.length + t.length };")));
  ASSERT_TRUE(fits.output && fits.output->result) << fits.failure.value_or("") << (fits.output ? fits.output->error.value_or("") : "");
  EXPECT_EQ(jsonOf(*fits.output->result), Json({{"n", 2 * (1 << 24) + 1}}));
  EXPECT_GE(fits.peakBytes, 32u * 1024 * 1024);
  // 20 doublings make s 1 MiB long, and each round keeps one more string of about that size, so
  // the first refused allocation comes close to the cap.
  PhaseRun over = runPhaseInEngine(job(both("var s = 'x'; for (var i = 0; i < 20; i++) s = s + s;"
                                            "var a = []; for (;;) a.push(s + a.length);")));
  ASSERT_TRUE(over.output);
  // Running out of memory is reported like a thrown script error, in the output, unlike a timeout.
  EXPECT_EQ(over.output->error.value_or(""), "Error: alloc failed") << over.output->error.value_or("");
  // 67108864 is 64 MiB. The lower bound of 60 MiB makes sure the script could use nearly all of it
  // before it was stopped.
  EXPECT_LE(over.peakBytes, 67'108'864u);
  EXPECT_GT(over.peakBytes, 60u * 1024 * 1024);
  // A phase that hit the cap must not spoil the one after it.
  PhaseRun next = runPhaseInEngine(job(both("return c;"), mapOf(kProfile)));
  ASSERT_TRUE(next.output && next.output->result);
}

TEST(ScriptValues, DeadlineEndsEndlessScriptsCaughtOrNot) {
  // catch and finally must not let a script go on after its deadline: the second and third bodies
  // would loop for good if the timeout were an ordinary exception.
  const char* bodies[] = {
      "for (;;) {}",
      "for (;;) { try { for (;;) {} } catch (e) {} }",
      "try { for (;;) {} } finally { for (;;) {} }",
      // A built-in near the cap: every join allocates and fails, none reaches an interrupt.
      "var s = 'x'; for (;;) { try { s = new Array(1 << 24).join(s + 'y'); } catch (e) { s = 'x'; } }",
  };
  for (const char* body : bodies) {
    // The log call comes before the endless part, so the check below shows that entries are still
    // read after the deadline.
    PhaseJob j = job(both(std::string("console.log('started');") + body));
    j.limits.timeout = std::chrono::milliseconds(200);
    const auto start = std::chrono::steady_clock::now();
    PhaseRun run = runPhaseInEngine(j);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.failure.value_or(""), kTimedOutError) << body;
    EXPECT_FALSE(run.output) << body;
    EXPECT_EQ(run.logs, std::vector<std::string>{"started"}) << body;
    // 3000 ms of slack over the timeout leaves room for slow machines; what matters is that the
    // run ends.
    EXPECT_LT(took, std::chrono::milliseconds(200 + 3000)) << body;
  }
}

}  // namespace
}  // namespace qirvo::plugins::engine
