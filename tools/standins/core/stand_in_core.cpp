#include "tools/standins/core/stand_in_core.h"
#include "tools/standins/core/tun_diagnostics.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "app/platform/macos_tool_paths.h"
#include "app/platform/spawn.h"
#include "tools/standins/core/config_checks.h"

namespace qirvo::standin {

namespace {

constexpr std::array<const char*, 43> kMethods = {
    "message", "initClash", "getIsInit", "forceGc", "shutdown", "validateConfig", "updateConfig",
    "getConfig", "getProxies", "changeProxy", "getTraffic", "getTotalTraffic", "resetTraffic",
    "asyncTestDelay", "getConnections", "closeConnections", "resetConnections", "closeConnection",
    "getExternalProviders", "getExternalProvider", "updateExternalProvider", "sideLoadExternalProvider",
    "fetchLogs", "collectTunDiagnostics", "startListener", "stopListener", "getMemory", "dumpMemory",
    "setCoreCpuProfileEnabled", "crash", "setupConfig", "reloadGeoDatabases", "deleteFile",
    "vuvaDarRequest", "httpRequest", "setState", "startTun", "stopTun", "getStartMs", "updateDns",
    "setMacOsNetworkServiceDns", "getAndroidVpnOptions", "getCurrentProfileName"};

constexpr std::array<const char*, 5> kLevels = {"debug", "info", "warning", "error", "silent"};

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string idText(const Json& id) { return id.is_string() ? id.get<std::string>() : dump(id); }

// Requests whose data is a JSON text inside the line: decode it to an object.
bool decodeTextObject(const Json& data, Json& out, std::string& error) {
  if (!data.is_string()) {
    error = "data is not a text";
    return false;
  }
  out = Json::parse(data.get<std::string>(), nullptr, false);
  if (out.is_discarded() || !out.is_object()) {
    error = "data is not a JSON object text";
    return false;
  }
  return true;
}

bool nonEmptyFile(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && std::filesystem::file_size(p, ec) > 0 && !ec;
}

std::string textOf(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

bool isKnownMethod(const std::string& method) {
  for (const char* m : kMethods)
    if (method == m) return true;
  return false;
}

int logLevelRank(const std::string& level) {
  for (std::size_t i = 0; i < kLevels.size(); ++i)
    if (level == kLevels[i]) return static_cast<int>(i);
  return -1;
}

std::string encodeReply(const std::string& method, const Json& data, const Json& id, int code) {
  Json r;
  r["method"] = method;
  r["data"] = data;
  r["id"] = id;
  r["code"] = code;
  return dump(r);
}

std::string encodeEvent(const std::string& type, const Json& data) {
  Json inner;
  inner["type"] = type;
  inner["data"] = data;
  return encodeReply("message", inner, "", 0);
}

std::string coreLogTimeNow() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  char out[40];
  std::snprintf(out, sizeof out, "%s.%03d", buf, static_cast<int>(ms));
  return out;
}

StandInCore::StandInCore(Scenario& scenario, CoreHost& host)
    : scenario_(scenario), host_(host), logThreshold_(scenario.logLevel), connections_(scenario.connections) {
  model_.load(Json::object(), Json::object(), "");  // even an unconfigured core has GLOBAL
  if (scenario.config.is_object()) {
    std::string err = model_.load(scenario.config, Json::object(), "");
    if (!err.empty()) host_.writeStderr("[STANDIN] scenario config rejected: " + err);
  }
  if (scenario.start.kind == StartKind::mute) muted_ = true;
  if (scenario.config.is_object()) config_ = scenario.config;
  if (listenersEnabledByEnvironment()) listeners_ = std::make_unique<LoopbackListeners>();
}

void StandInCore::setOverride(const std::string& method, MethodScript script) {
  scenario_.methods[method] = std::move(script);
}

void StandInCore::clearOverride(const std::string& method) { scenario_.methods.erase(method); }

Json StandInCore::stateJson() const {
  return {{"isInit", isInit_},       {"homeDir", homeDir_},     {"version", version_},
          {"muted", muted_},         {"listening", listening_}, {"logLevel", logThreshold_},
          {"cpuProfile", cpuProfile_}, {"dns", dnsUpstreams_},  {"settings", liveSettings_}};
}

void StandInCore::emitEvent(const std::string& type, const Json& data) { host_.writeStdout(encodeEvent(type, data)); }

void StandInCore::emitLog(const std::string& level, const std::string& payload) {
  emitEvent("log", {{"LogLevel", level}, {"Payload", payload}, {"dateTime", coreLogTimeNow()}});
}

void StandInCore::logAtLevel(const std::string& level, const std::string& payload) {
  int rank = logLevelRank(level), threshold = logLevelRank(logThreshold_);
  if (logThreshold_ == "silent" || rank < threshold) return;
  emitLog(level, payload);
}

void StandInCore::writePanic(const std::string& method, const std::string& id, const std::string& panic,
                             const std::string& stack) {
  host_.writeStderr("[SERVER] action panic: method=" + method + ", id=" + id + ", panic=" + panic +
                    ", stack=" + (stack.empty() ? "goroutine 1 [running]: standin.handle()" : stack));
}

void StandInCore::scriptedExit(int code, const std::optional<std::vector<std::string>>& lines) {
  const auto& out = lines ? *lines : (scenario_.exitStderr.empty() ? defaultExitStderr(code) : scenario_.exitStderr);
  for (const auto& l : out) host_.writeStderr(l);
  host_.exitProcess(code, "scripted exit");
  std::abort();  // exitProcess does not return; the compiler cannot see that through the interface
}

void StandInCore::handleLine(const std::string& line) {
  Json req = Json::parse(line, nullptr, false);
  if (req.is_discarded() || !req.is_object()) {
    host_.writeStderr("[SERVER] invalid request line (not a JSON object)");
    return;
  }
  auto m = req.find("method");
  if (m == req.end() || !m->is_string()) {
    host_.writeStderr("[SERVER] invalid request line (no method)");
    return;
  }
  const std::string method = m->get<std::string>();
  const Json id = req.value("id", Json());
  const Json data = req.value("data", Json());
  host_.writeStderr("[SERVER] action: method=" + method + ", id=" + idText(id));
  logAtLevel("debug", "[ACTION] Received action: method=" + method + ", id=" + idText(id));

  const MethodOverride* ov = nullptr;
  if (auto it = scenario_.methods.find(method); it != scenario_.methods.end()) ov = it->second.next();
  MethodOverride none;
  const MethodOverride& o = ov ? *ov : none;

  if (o.exitCode) scriptedExit(*o.exitCode, o.stderrLines);
  if (o.stderrLines)
    for (const auto& l : *o.stderrLines) host_.writeStderr(l);
  if (o.panic) writePanic(method, idText(id), *o.panic, o.stack);

  // Copies: a live override from the control socket may replace the script meanwhile.
  Respond respond = [this, method, id, o](Reply r) {
    if (o.code) r.code = *o.code;
    auto send = [this, method, id, o, r] {
      if (muted_) return;
      if (!o.noReply) host_.writeStdout(encodeReply(method, r.data, id, r.code));
      for (const auto& e : o.events) emitEvent(e["type"].get<std::string>(), e.value("data", Json()));
      if (o.after == "mute") muted_ = true;
      if (o.after == "stop-reading") host_.setReading(false);
    };
    if (o.delayMs && *o.delayMs > 0) host_.after(*o.delayMs, send);
    else send();
  };
  if (o.data) respond({*o.data, 0});
  else dispatch(method, data, respond);
}

void StandInCore::dispatch(const std::string& method, const Json& data, const Respond& respond) {
  if (method == "getIsInit") return respond({isInit_});
  if (method == "initClash") return respond(initClash(data));
  if (method == "setupConfig") return respond(setupConfig(data));
  if (method == "updateConfig") return respond(updateConfig(data));
  if (method == "getProxies") return respond({model_.proxiesJson()});
  if (method == "changeProxy") return respond(changeProxy(data));
  if (method == "reloadGeoDatabases") return respond(reloadGeoDatabases());
  if (method == "setCoreCpuProfileEnabled") {
    cpuProfile_ = data.is_boolean() && data.get<bool>();
    return respond({true});
  }
  if (method == "startListener" || method == "stopListener") return respond(switchListeners(method == "startListener"));
  if (method == "collectTunDiagnostics") {
    std::string reason = data.is_string() ? data.get<std::string>() : "";
    return respond({tunDiagnosticsText(model_.tunEnabled(), reason)});
  }
  if (method == "asyncTestDelay") return asyncTestDelay(data, respond);
  if (method == "getExternalProviders") {
    Json list = model_.providersJson();
    for (Json& p : list) withSubscriptionInfo(p);
    return respond({dump(list)});
  }
  if (method == "getExternalProvider") {
    auto p = model_.providerJson(data.is_string() ? data.get<std::string>() : "");
    if (p) withSubscriptionInfo(*p);
    return respond({p ? dump(*p) : std::string()});
  }
  if (method == "updateExternalProvider") {
    std::string name = data.is_string() ? data.get<std::string>() : "";
    std::string err = model_.updateProvider(name);
    if (err.empty()) emitEvent("loaded", name);
    return respond({err});
  }
  if (method == "sideLoadExternalProvider") return respond(sideLoadExternalProvider(data));
  if (method == "getTraffic") return respond(traffic(false));
  if (method == "getTotalTraffic") return respond(traffic(true));
  if (method == "resetTraffic") {
    totalUp_ = totalDown_ = 0;
    return respond({true});
  }
  if (method == "getConnections") {
    stepGeneratedConnections();
    std::int64_t up = 0, down = 0;
    for (const auto& c : connections_) {
      up += c.value("upload", std::int64_t{0});
      down += c.value("download", std::int64_t{0});
    }
    return respond({dump({{"connections", connections_}, {"uploadTotal", up}, {"downloadTotal", down}})});
  }
  if (method == "closeConnections") return respond(closeConnections(nullptr));
  if (method == "closeConnection") return respond(closeConnections(&data));
  if (method == "updateDns") {
    dnsUpstreams_ = data.is_string() ? data.get<std::string>() : "";
    return respond({true});
  }
  if (method == "setMacOsNetworkServiceDns") return setMacOsNetworkServiceDns(data, respond);
  respond({"unsupported method " + method, -1});
}

StandInCore::Reply StandInCore::initClash(const Json& data) {
  Json p;
  std::string err;
  if (!decodeTextObject(data, p, err) || !p.contains("home-dir") || !p["home-dir"].is_string()) {
    host_.writeStderr("[SERVER] initClash: bad parameters");
    return {false};
  }
  std::string home = p["home-dir"].get<std::string>();
  std::error_code ec;
  if (!std::filesystem::is_directory(home, ec)) {
    host_.writeStderr("[SERVER] initClash: home-dir does not exist");
    return {false};
  }
  homeDir_ = home;
  version_ = p.value("version", 0);
  isInit_ = true;
  return {true};
}

StandInCore::Reply StandInCore::setupConfig(const Json& data) {
  Json params;
  std::string err;
  if (!decodeTextObject(data, params, err)) return {"setupConfig: " + err};
  Json config = Json::object();
  if (auto c = params.find("config"); c != params.end()) {
    if (!c->is_string()) return {std::string("setupConfig: config is not a text")};
    config = Json::parse(c->get<std::string>(), nullptr, false);
    if (config.is_discarded() || !config.is_object())
      return {std::string("setupConfig: config is not a JSON object text")};
  }
  std::string level = textOf(config, "log-level");
  if (!level.empty() && logLevelRank(level) < 0) return {"setupConfig: unknown log-level '" + level + "'"};
  err = checkSetupConfig(config, homeDir_);
  if (!err.empty()) return {err};
  err = model_.load(config, params.value("selected-map", Json::object()), textOf(params, "test-url"));
  if (!err.empty()) return {err};
  if (!level.empty()) logThreshold_ = level;
  config_ = config;
  rebindListeners();
  return {std::string()};
}

StandInCore::Reply StandInCore::updateConfig(const Json& data) {
  Json params;
  std::string err;
  if (!decodeTextObject(data, params, err)) return {"updateConfig: " + err};
  std::string level = textOf(params, "log-level");
  if (params.contains("log-level") && logLevelRank(level) < 0)
    return {"updateConfig: unknown log-level '" + level + "'"};
  for (const auto& [k, v] : params.items()) liveSettings_[k] = v;
  if (!level.empty()) logThreshold_ = level;
  rebindListeners();
  return {std::string()};
}

StandInCore::Reply StandInCore::reloadGeoDatabases() {
  if (homeDir_.empty()) return {false};
  std::filesystem::path home(homeDir_);
  return {nonEmptyFile(home / "GEOIP.metadb") && nonEmptyFile(home / "ASN.mmdb")};
}

StandInCore::Reply StandInCore::changeProxy(const Json& data) {
  Json p;
  std::string err;
  if (!decodeTextObject(data, p, err)) return {"changeProxy: " + err};
  return {model_.changeProxy(textOf(p, "group-name"), textOf(p, "proxy-name"))};
}

void StandInCore::asyncTestDelay(const Json& data, const Respond& respond) {
  Json p;
  std::string err;
  if (!decodeTextObject(data, p, err)) return respond({"asyncTestDelay: " + err, -1});
  std::string name = textOf(p, "proxy-name"), url = textOf(p, "test-url");
  const DelayAnswer a = delayAnswers_.answer(scenario_.delays, name, model_.knows(name) ? Json(100) : Json(-1));
  if (a.hang) return;  // beyond the app's limit: never answered
  const Json value = a.value;
  const int afterMs = a.afterMs;
  Json result = {{"name", name}, {"url", url}, {"value", value}};
  auto finish = [this, respond, result] {
    if (scenario_.delayEvents) emitEvent("delay", result);
    respond({dump(result)});
  };
  if (afterMs > 0) host_.after(afterMs, finish);
  else finish();
}

void StandInCore::setMacOsNetworkServiceDns(const Json& data, const Respond& respond) {
  Json p;
  std::string err;
  if (!decodeTextObject(data, p, err) || textOf(p, "serviceName").empty() || !p.contains("dnsServers") ||
      !p["dnsServers"].is_array())
    return respond({{{"success", false}, {"error", "bad parameters"}}});
  std::vector<std::string> argv;
  const char* root = std::getenv("QIRVO_TOOL_ROOT");
  // Only the emulator under the tool root is ever run, never the machine's own tool.
  if (!root || root[0] != '/') return respond({{{"success", false}, {"error", "QIRVO_TOOL_ROOT is not set"}}});
  argv = {std::string(root) + platform::kNetworksetupPath, "-setdnsservers", textOf(p, "serviceName")};
  for (const auto& s : p["dnsServers"]) {
    if (!s.is_string()) return respond({{{"success", false}, {"error", "bad parameters"}}});
    argv.push_back(s.get<std::string>());
  }
  if (p["dnsServers"].empty()) argv.push_back("Empty");
  const std::string note = "service=" + textOf(p, "serviceName") + " dns=" + p["dnsServers"].dump();
  dnsGate_.submit(
      [this, argv, respond] {
        host_.runInBackground(
            [argv] {
              auto r = platform::runBlocking(argv, std::chrono::milliseconds(7000));
              if (!r.started) return Json{{"success", false}, {"error", r.startError}};
              Json out = {{"success", !r.timedOut && r.exitCode == 0}, {"exitCode", r.exitCode}, {"stderr", r.err}};
              if (r.timedOut) out["error"] = "networksetup timed out";
              else if (r.exitCode != 0) out["error"] = r.err.empty() ? "networksetup failed" : r.err;
              return out;
            },
            [this, respond](Json result) {
              dnsGate_.finished();
              respond({result});
            });
      },
      note);
}

// The scenario's quota of a provider, as a real core reads it from the
// provider's subscription-userinfo header.
void StandInCore::withSubscriptionInfo(Json& provider) const {
  const auto name = provider.find("name");
  if (name == provider.end() || !name->is_string()) return;
  const auto info = scenario_.providerInfo.find(name->get<std::string>());
  if (info != scenario_.providerInfo.end()) provider["subscription-info"] = *info;
}

StandInCore::Reply StandInCore::sideLoadExternalProvider(const Json& data) {
  Json p;
  std::string err;
  if (!decodeTextObject(data, p, err)) return {"sideLoadExternalProvider: " + err};
  return {model_.sideLoadProvider(textOf(p, "providerName"), textOf(p, "data"))};
}

StandInCore::Reply StandInCore::traffic(bool total) {
  if (total) return {dump({{"up", totalUp_ + scenario_.totalTraffic.value("up", std::int64_t{0})},
                           {"down", totalDown_ + scenario_.totalTraffic.value("down", std::int64_t{0})}})};
  Json sample = {{"up", 0}, {"down", 0}};
  if (!scenario_.traffic.empty()) {
    std::size_t i = std::min(trafficIndex_, scenario_.traffic.size() - 1);
    sample = {{"up", scenario_.traffic[i].value("up", std::int64_t{0})},
              {"down", scenario_.traffic[i].value("down", std::int64_t{0})}};
    ++trafficIndex_;
  }
  totalUp_ += sample["up"].get<std::int64_t>();
  totalDown_ += sample["down"].get<std::int64_t>();
  return {dump(sample)};
}

std::uint32_t StandInCore::nextRandom() {
  // xorshift32: the same connections for the same seed, run after run.
  std::uint32_t x = generatedState_ ? generatedState_ : 1;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return generatedState_ = x;
}

Json StandInCore::generatedConnection() {
  const std::size_t n = nextGenerated_++;
  const std::time_t now = std::time(nullptr);
  char start[32];
  std::strftime(start, sizeof start, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  const std::string host = "host" + std::to_string(n % 97) + ".example.test";
  return Json{{"id", "gen-" + std::to_string(n)},
              {"upload", nextRandom() % 4096},
              {"download", nextRandom() % 65536},
              {"start", start},
              {"metadata",
               {{"network", n % 5 ? "tcp" : "udp"},
                {"host", host},
                {"destinationIP", "198.51.100." + std::to_string(n % 250 + 1)},
                {"destinationPort", n % 3 ? "443" : "80"},
                {"sourceIP", "127.0.0.1"},
                {"sourcePort", std::to_string(40000 + n % 20000)},
                {"process", n % 4 ? "curl" : ""},
                {"uid", 501}}},
              {"chains", Json::array({"node-" + std::to_string(n % 7), "Proxy"})},
              {"rule", n % 2 ? "DOMAIN-SUFFIX" : "MATCH"},
              {"rulePayload", n % 2 ? "example.test" : ""}};
}

void StandInCore::stepGeneratedConnections() {
  const Scenario::GeneratedConnections& g = scenario_.generatedConnections;
  if (g.count == 0) return;
  if (nextGenerated_ == 0) {
    generatedState_ = g.seed;
    for (std::size_t i = 0; i < g.count; ++i) connections_.push_back(generatedConnection());
    return;
  }
  for (auto& c : connections_) {
    c["upload"] = c.value("upload", std::int64_t{0}) + static_cast<std::int64_t>(nextRandom() % 2048);
    c["download"] = c.value("download", std::int64_t{0}) + static_cast<std::int64_t>(nextRandom() % 32768);
  }
  // A share of them closes (the core reports each as a request) and new ones
  // open; distinct places, so no new one closes before it was ever listed.
  const std::size_t share = std::min(g.replacePerCall, connections_.size());
  std::vector<bool> replaced(connections_.size(), false);
  for (std::size_t k = 0; k < share; ++k) {
    std::size_t at = nextRandom() % connections_.size();
    while (replaced[at]) at = (at + 1) % connections_.size();
    replaced[at] = true;
    emitEvent("request", connections_[at]);
    connections_[at] = generatedConnection();
  }
}

StandInCore::Reply StandInCore::closeConnections(const Json* id) {
  Json kept = Json::array();
  bool closed = false;
  for (const auto& c : connections_) {
    if (!id || (c.contains("id") && c["id"] == *id)) {
      emitEvent("request", c);
      closed = true;
    } else {
      kept.push_back(c);
    }
  }
  connections_ = std::move(kept);
  return {id ? closed : true};
}

}  // namespace qirvo::standin
