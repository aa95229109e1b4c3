#include "httplib/client/httpdns_state.h"

namespace corvel {

std::string jsonError(const std::string& message) {
  Json j = Json::object();
  j["ok"] = false;
  j["error"] = message;
  return writeJson(j);
}

std::string HttpdnsState::disableHTTPDNS() {
  // No state is ever active in this version, so there is nothing to retire.
  return R"({"ok":true})";
}

std::string HttpdnsState::setHTTPDNSConfig(std::string_view text) {
  std::lock_guard lock(configMutex_);
  if (text.empty()) return disableHTTPDNS();
  auto parsed = parseJson(text);
  Error err = parsed ? Error() : parsed.error();
  bool enabled = false;
  int64_t version = 0;
  std::string root;
  if (!err) {
    auto f = JsonFields::of(*parsed);
    if (!f) {
      err = f.error();
    } else {
      err = f->boolean("enabled", enabled);
      if (!err) err = f->integer("version", version);
      if (!err) err = f->string("root", root);
      const Json* nodes = f->raw("nodes");
      if (!err && nodes && !nodes->is_array()) err = Error::make("json: member \"nodes\" must be an array");
    }
  }
  if (err) {
    const std::string message = "config parse failed: " + err.text();
    events_.recordEvent("error", kSourceVuvadar, message);
    return jsonError(message);
  }
  if (!enabled) return disableHTTPDNS();
  const std::string message = version != 1 ? formatText("unsupported resolver config version %d", {version})
                                           : std::string("resolver sets are not supported by this build");
  events_.recordEvent("error", kSourceVuvadar, "resolver build failed: " + message);
  return jsonError(message);
}

std::string HttpdnsState::getHTTPDNSStatus() const {
  Json j = Json::object();
  j["enabled"] = false;
  Json events = Json::array();
  for (const auto& e : events_.recentEvents()) events.push_back(toJson(e));
  j["recentEvents"] = std::move(events);
  return writeJson(j);
}

}  // namespace corvel
