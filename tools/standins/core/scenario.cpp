#include "tools/standins/core/scenario.h"

#include <charconv>
#include <stdexcept>

namespace qirvo::standin {

namespace {

std::optional<int> toInt(std::string_view s) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::vector<std::string> stringList(const Json& v, const char* what) {
  if (!v.is_array()) throw std::runtime_error(std::string(what) + " must be a list of texts");
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) throw std::runtime_error(std::string(what) + " must be a list of texts");
    out.push_back(e.get<std::string>());
  }
  return out;
}

int intField(const Json& v, const char* what) {
  if (!v.is_number_integer()) throw std::runtime_error(std::string(what) + " must be an integer");
  return v.get<int>();
}

std::vector<Json> eventList(const Json& v, const char* what) {
  if (!v.is_array()) throw std::runtime_error(std::string(what) + " must be a list of events");
  std::vector<Json> out;
  for (const auto& e : v) {
    if (!e.is_object() || !e.contains("type") || !e["type"].is_string())
      throw std::runtime_error(std::string(what) + ": every event needs a text \"type\"");
    out.push_back(e);
  }
  return out;
}

}  // namespace

std::optional<StartMode> parseStartMode(std::string_view text) {
  StartMode m;
  if (text == "normal") return m;
  if (text == "mute") {
    m.kind = StartKind::mute;
    return m;
  }
  if (text == "garbage") {
    m.kind = StartKind::garbage;
    return m;
  }
  if (text == "ignore-sigterm") {
    m.ignoreSigterm = true;
    return m;
  }
  auto rest = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
    return text.substr(prefix.size());
  };
  if (auto r = rest("delay:")) {
    auto ms = toInt(*r);
    if (!ms || *ms < 0) return std::nullopt;
    m.kind = StartKind::delay;
    m.delayMs = *ms;
    return m;
  }
  if (auto r = rest("exit-after-lines:")) {
    auto colon = r->find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto n = toInt(r->substr(0, colon));
    auto code = toInt(r->substr(colon + 1));
    if (!n || !code || *n < 1) return std::nullopt;
    m.kind = StartKind::exitAfterLines;
    m.lines = *n;
    m.exitCode = *code;
    return m;
  }
  if (auto r = rest("exit:")) {
    auto code = toInt(*r);
    if (!code) return std::nullopt;
    m.kind = StartKind::exit;
    m.exitCode = *code;
    return m;
  }
  return std::nullopt;
}

MethodOverride parseMethodOverride(const Json& v) {
  if (!v.is_object()) throw std::runtime_error("a method override must be an object");
  MethodOverride o;
  for (const auto& [key, value] : v.items()) {
    if (key == "delayMs") o.delayMs = intField(value, "delayMs");
    else if (key == "code") o.code = intField(value, "code");
    else if (key == "data") o.data = value;
    else if (key == "noReply") o.noReply = value.is_boolean() && value.get<bool>();
    else if (key == "panic") {
      if (!value.is_string()) throw std::runtime_error("panic must be a text");
      o.panic = value.get<std::string>();
    } else if (key == "stack") {
      if (!value.is_string()) throw std::runtime_error("stack must be a text");
      o.stack = value.get<std::string>();
    } else if (key == "exit") o.exitCode = intField(value, "exit");
    else if (key == "stderr") o.stderrLines = stringList(value, "stderr");
    else if (key == "events") o.events = eventList(value, "events");
    else if (key == "after") {
      if (value != "mute" && value != "stop-reading")
        throw std::runtime_error("after must be \"mute\" or \"stop-reading\"");
      o.after = value.get<std::string>();
    } else throw std::runtime_error("unknown override key \"" + key + "\"");
  }
  return o;
}

MethodScript MethodScript::fromJson(const Json& value) {
  std::vector<MethodOverride> steps;
  if (value.is_array()) {
    for (const auto& step : value) steps.push_back(parseMethodOverride(step));
    if (steps.empty()) throw std::runtime_error("an override sequence must not be empty");
  } else {
    steps.push_back(parseMethodOverride(value));
  }
  return MethodScript(std::move(steps));
}

const MethodOverride* MethodScript::next() {
  if (steps_.empty()) return nullptr;
  std::size_t i = calls_ < steps_.size() ? calls_ : steps_.size() - 1;
  ++calls_;
  return &steps_[i];
}

std::vector<std::string> defaultExitStderr(int code) {
  return {"[STANDIN] scripted exit, code=" + std::to_string(code), "panic: scripted stand-in failure",
          "goroutine 1 [running]:"};
}

Scenario parseScenario(const std::string& text) {
  Scenario s;
  if (text.empty()) return s;
  Json j;
  try {
    j = Json::parse(text);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("not JSON: ") + e.what());
  }
  if (!j.is_object()) throw std::runtime_error("the scenario must be a JSON object");
  bool ignoreSigterm = false;
  for (const auto& [key, value] : j.items()) {
    if (key == "start") {
      if (!value.is_string()) throw std::runtime_error("start must be a text");
      auto m = parseStartMode(value.get<std::string>());
      if (!m) throw std::runtime_error("unknown start mode \"" + value.get<std::string>() + "\"");
      s.start = *m;
    } else if (key == "ignoreSigterm") {
      ignoreSigterm = value.is_boolean() && value.get<bool>();
    } else if (key == "exitStderr") {
      s.exitStderr = stringList(value, "exitStderr");
    } else if (key == "logLevel") {
      if (!value.is_string()) throw std::runtime_error("logLevel must be a text");
      s.logLevel = value.get<std::string>();
      if (s.logLevel != "debug" && s.logLevel != "info" && s.logLevel != "warning" && s.logLevel != "error" &&
          s.logLevel != "silent")
        throw std::runtime_error("unknown logLevel \"" + s.logLevel + "\"");
    } else if (key == "methods") {
      if (!value.is_object()) throw std::runtime_error("methods must be an object");
      for (const auto& [method, ov] : value.items()) s.methods[method] = MethodScript::fromJson(ov);
    } else if (key == "startEvents") {
      s.startEvents = eventList(value, "startEvents");
    } else if (key == "config") {
      if (!value.is_object()) throw std::runtime_error("config must be an object");
      s.config = value;
    } else if (key == "delays") {
      if (!value.is_object()) throw std::runtime_error("delays must be an object");
      s.delays = value;
    } else if (key == "delaySeed") {
      if (!value.is_number_unsigned()) throw std::runtime_error("delaySeed must be a number");
      s.delaySeed = value.get<std::uint32_t>();
    } else if (key == "delayEvents") {
      s.delayEvents = value.is_boolean() && value.get<bool>();
    } else if (key == "traffic") {
      if (!value.is_array()) throw std::runtime_error("traffic must be a list");
      s.traffic = value;
    } else if (key == "totalTraffic") {
      if (!value.is_object()) throw std::runtime_error("totalTraffic must be an object");
      s.totalTraffic = value;
    } else if (key == "connections") {
      if (!value.is_array()) throw std::runtime_error("connections must be a list");
      s.connections = value;
    } else if (key == "generatedConnections") {
      if (!value.is_object()) throw std::runtime_error("generatedConnections must be an object");
      for (const auto& [field, n] : value.items()) {
        if (!n.is_number_unsigned()) throw std::runtime_error("generatedConnections." + field + " must be a number");
        if (field == "count")
          s.generatedConnections.count = n.get<std::size_t>();
        else if (field == "replacePerCall")
          s.generatedConnections.replacePerCall = n.get<std::size_t>();
        else if (field == "seed")
          s.generatedConnections.seed = n.get<std::uint32_t>();
        else
          throw std::runtime_error("unknown generatedConnections key \"" + field + "\"");
      }
    } else if (key == "providerInfo") {
      if (!value.is_object()) throw std::runtime_error("providerInfo must be an object");
      for (const auto& [name, info] : value.items())
        if (!info.is_object()) throw std::runtime_error("providerInfo \"" + name + "\" must be an object");
      s.providerInfo = value;
    } else {
      throw std::runtime_error("unknown scenario key \"" + key + "\"");
    }
  }
  if (ignoreSigterm) s.start.ignoreSigterm = true;
  return s;
}

}  // namespace qirvo::standin
