#pragma once
#include <cstdint>
// The scenario a test hands the stand-in core through QIRVO_STANDIN_SCENARIO
// (the format is described in README.md beside this file).
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qirvo::standin {

using Json = nlohmann::ordered_json;

enum class StartKind { normal, delay, mute, exit, exitAfterLines, garbage };

struct StartMode {
  StartKind kind = StartKind::normal;
  int delayMs = 0;
  int exitCode = 0;
  int lines = 0;
  bool ignoreSigterm = false;
};

// "normal", "delay:<ms>", "mute", "exit:<code>", "exit-after-lines:<n>:<code>",
// "garbage" or "ignore-sigterm"; none for anything else.
std::optional<StartMode> parseStartMode(std::string_view text);

// How one arrival of a method is treated instead of (or on top of) the built-in handler.
struct MethodOverride {
  std::optional<int> delayMs;
  std::optional<int> code;
  std::optional<Json> data;  // replaces the built-in handler entirely
  bool noReply = false;
  std::optional<std::string> panic;
  std::string stack;
  std::optional<int> exitCode;
  std::optional<std::vector<std::string>> stderrLines;
  std::vector<Json> events;  // {"type":T,"data":X}, written after the reply
  std::string after;         // "", "mute" or "stop-reading", applied after the reply
};

MethodOverride parseMethodOverride(const Json& value);  // throws std::runtime_error

// One override, or a sequence used one per call whose last step repeats.
class MethodScript {
 public:
  MethodScript() = default;
  explicit MethodScript(std::vector<MethodOverride> steps) : steps_(std::move(steps)) {}
  static MethodScript fromJson(const Json& value);
  const MethodOverride* next();

 private:
  std::vector<MethodOverride> steps_;
  std::size_t calls_ = 0;
};

struct Scenario {
  StartMode start;
  std::vector<std::string> exitStderr;  // written before every scripted exit
  std::string logLevel = "info";
  std::map<std::string, MethodScript> methods;
  std::vector<Json> startEvents;
  Json config;        // an initial configuration, loaded as if pushed by setupConfig
  Json delays = Json::object();
  bool delayEvents = false;
  std::uint32_t delaySeed = 1;  // of the afterMs ranges
  Json traffic = Json::array();
  Json totalTraffic = Json::object();  // {"up":n,"down":n} added to the served samples
  Json connections = Json::array();
  // Connections made up at start and on every getConnections: "count" of them,
  // each call growing their counters and replacing "replacePerCall" (closed as
  // "request" events), from "seed".
  struct GeneratedConnections {
    std::size_t count = 0;
    std::size_t replacePerCall = 0;
    std::uint32_t seed = 1;
  };
  GeneratedConnections generatedConnections;
  // provider name -> its "subscription-info" ({"upload","download","total","expire"}).
  Json providerInfo = Json::object();
};

// Empty text gives the default scenario; throws std::runtime_error on a bad one.
Scenario parseScenario(const std::string& text);

std::vector<std::string> defaultExitStderr(int code);

}  // namespace qirvo::standin
