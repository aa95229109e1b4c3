#include "tools/standins/featureflag/feature_flag_standin.h"

namespace qirvo::standins {

namespace {

std::string routePrefix(const std::string& clientKey) { return "ff-eval:" + clientKey + ":"; }

// A JSON pointer token: "~" and "/" escaped.
std::string pointerToken(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

}  // namespace

FeatureFlagStandIn::FeatureFlagStandIn(BackendStandIn& backend) : backend_(backend) { install(); }

ScenarioRoute FeatureFlagStandIn::healthRoute(Health health) {
  ScriptedReply reply;
  switch (health) {
    case Health::ok: reply = ScriptedReply::text(200, "ok"); break;
    case Health::noContent: reply = ScriptedReply::text(204, ""); break;
    case Health::serverError: reply = ScriptedReply::text(500, "unhealthy"); break;
    case Health::silence: reply.hang = true; break;
    case Health::cut: reply.close = true; break;
  }
  return {kHealthRoute, {"GET", "/healthcheck", {}, {}}, {reply}, AfterLastReply::repeat};
}

std::vector<ScenarioRoute> FeatureFlagStandIn::routesFor(const std::string& clientKey, const std::vector<Rule>& rules) {
  std::vector<ScenarioRoute> routes;
  for (size_t i = 0; i < rules.size(); ++i) {
    const Rule& rule = rules[i];
    RouteMatch match{"POST", "/api/eval/" + clientKey, {}, {}};
    for (const auto& [name, value] : rule.attributes)
      match.bodyPointers.emplace_back("/attributes/" + pointerToken(name), value);
    ScriptedReply reply = rule.emptyStatus ? ScriptedReply::text(*rule.emptyStatus, "")
                                           : ScriptedReply::json(200, ScenarioJson{{"features", rule.features}});
    reply.delay = rule.delay;
    routes.push_back({routePrefix(clientKey) + std::to_string(i), std::move(match), {reply}, AfterLastReply::repeat});
  }
  // Known key, no rule took it: no features.
  routes.push_back({routePrefix(clientKey) + "none",
                    {"POST", "/api/eval/" + clientKey, {}, {}},
                    {ScriptedReply::json(200, ScenarioJson{{"features", ScenarioJson::object()}})},
                    AfterLastReply::repeat});
  return routes;
}

void FeatureFlagStandIn::install() {
  for (const std::string& name : installed_) backend_.removeRoute(name);
  installed_.clear();
  // Before the backend's own routes, so a catch-all of theirs does not take these.
  std::vector<ScenarioRoute> routes{healthRoute(health_)};
  for (const auto& [key, rules] : clients_)
    for (ScenarioRoute& r : routesFor(key, rules)) routes.push_back(std::move(r));
  routes.push_back({kUnknownKeyRoute,
                    {"POST", "/api/eval/*", {}, {}},
                    {ScriptedReply::json(404, ScenarioJson{{"error", "unknown client key"}})},
                    AfterLastReply::repeat});
  for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
    installed_.push_back(it->name);
    backend_.prependRoute(std::move(*it));
  }
}

void FeatureFlagStandIn::setHealth(Health health) {
  health_ = health;
  backend_.replaceRoute(healthRoute(health));
}

void FeatureFlagStandIn::setClient(const std::string& clientKey, std::vector<Rule> rules) {
  clients_[clientKey] = std::move(rules);
  install();
}

void FeatureFlagStandIn::removeClient(const std::string& clientKey) {
  clients_.erase(clientKey);
  install();
}

std::vector<JournalEntry> FeatureFlagStandIn::evaluations(const std::string& clientKey) const {
  std::vector<JournalEntry> out;
  for (JournalEntry& e : backend_.journal())
    if (e.route.rfind(routePrefix(clientKey), 0) == 0) out.push_back(std::move(e));
  return out;
}

}  // namespace qirvo::standins
