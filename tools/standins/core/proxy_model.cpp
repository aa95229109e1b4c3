#include "tools/standins/core/proxy_model.h"

#include <chrono>
#include <ctime>
#include <set>

namespace qirvo::standin {

namespace {

const std::vector<std::string> kBuiltins = {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE"};

bool isBuiltin(const std::string& name) {
  for (const auto& b : kBuiltins)
    if (b == name) return true;
  return false;
}

std::optional<std::string> groupType(const std::string& configType) {
  if (configType == "select") return "Selector";
  if (configType == "url-test") return "URLTest";
  if (configType == "fallback") return "Fallback";
  if (configType == "load-balance") return "LoadBalance";
  if (configType == "relay") return "Relay";
  return std::nullopt;
}

std::string textOr(const Json& obj, const char* key, const std::string& fallback = "") {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::string loadProviders(const Json& config, const char* key, const char* kind,
                          std::vector<ModelProvider>& out) {
  auto it = config.find(key);
  if (it == config.end() || it->is_null()) return "";
  if (!it->is_object()) return std::string("'") + key + "' is not a map";
  for (const auto& [name, entry] : it->items()) {
    if (!entry.is_object()) return std::string(key) + " '" + name + "' is not a map";
    std::string type = textOr(entry, "type");
    if (type != "http" && type != "file" && type != "inline")
      return std::string(key) + " '" + name + "': unknown type '" + type + "'";
    if (type == "http" && (textOr(entry, "url").empty() || textOr(entry, "path").empty()))
      return std::string(key) + " '" + name + "': http provider needs url and path";
    out.push_back({name, kind, type == "http" ? "HTTP" : (type == "file" ? "File" : "Inline"),
                   textOr(entry, "path"), 0, isoTimeNow()});
  }
  return "";
}

}  // namespace

std::string isoTimeNow() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms));
  return out;
}

std::string ProxyModel::load(const Json& config, const Json& selectedMap, const std::string& testUrl) {
  if (!config.is_object()) return "configuration is not a map";
  std::vector<ModelProxy> proxies;
  std::vector<ModelGroup> groups;
  std::vector<ModelProvider> providers;
  std::set<std::string> names(kBuiltins.begin(), kBuiltins.end());

  if (auto it = config.find("proxies"); it != config.end() && !it->is_null()) {
    if (!it->is_array()) return "'proxies' is not a list";
    for (std::size_t i = 0; i < it->size(); ++i) {
      const auto& p = (*it)[i];
      if (!p.is_object() || textOr(p, "name").empty() || textOr(p, "type").empty())
        return "proxy " + std::to_string(i) + ": needs a text name and type";
      std::string name = textOr(p, "name");
      if (!names.insert(name).second) return "duplicate proxy name '" + name + "'";
      auto extra = p.find("x-client-extra");
      proxies.push_back({name, textOr(p, "type"), extra != p.end() ? *extra : Json()});
    }
  }
  if (auto it = config.find("proxy-groups"); it != config.end() && !it->is_null()) {
    if (!it->is_array()) return "'proxy-groups' is not a list";
    for (std::size_t i = 0; i < it->size(); ++i) {
      const auto& g = (*it)[i];
      if (!g.is_object() || textOr(g, "name").empty())
        return "proxy group " + std::to_string(i) + ": needs a text name";
      ModelGroup group;
      group.name = textOr(g, "name");
      auto type = groupType(textOr(g, "type"));
      if (!type) return "proxy group '" + group.name + "': unknown type '" + textOr(g, "type") + "'";
      group.type = *type;
      if (!names.insert(group.name).second) return "duplicate proxy or group name '" + group.name + "'";
      if (auto m = g.find("proxies"); m != g.end() && !m->is_null()) {
        if (!m->is_array()) return "proxy group '" + group.name + "': 'proxies' is not a list";
        for (const auto& member : *m) {
          if (!member.is_string()) return "proxy group '" + group.name + "': a member is not a text";
          group.all.push_back(member.get<std::string>());
        }
      }
      if (auto h = g.find("hidden"); h != g.end() && h->is_boolean()) group.hidden = h->get<bool>();
      group.testUrl = textOr(g, "url", testUrl);
      group.icon = textOr(g, "icon");
      groups.push_back(std::move(group));
    }
  }
  for (const auto& g : groups)
    for (const auto& m : g.all)
      if (!names.count(m)) return "proxy group '" + g.name + "': unknown member '" + m + "'";

  if (auto e = loadProviders(config, "proxy-providers", "Proxy", providers); !e.empty()) return e;
  if (auto e = loadProviders(config, "rule-providers", "Rule", providers); !e.empty()) return e;

  bool hasGlobal = false;
  for (const auto& g : groups) hasGlobal = hasGlobal || g.name == "GLOBAL";
  if (!hasGlobal) {
    ModelGroup global{"GLOBAL", "Selector", "", {}, false, testUrl, ""};
    for (const auto& g : groups) global.all.push_back(g.name);
    for (const auto& p : proxies) global.all.push_back(p.name);
    groups.push_back(std::move(global));
  }
  for (auto& g : groups) {
    g.now = g.all.empty() ? (g.name == "GLOBAL" ? "DIRECT" : "") : g.all.front();
    if (selectedMap.is_object()) {
      auto want = selectedMap.find(g.name);
      if (want != selectedMap.end() && want->is_string()) {
        for (const auto& m : g.all)
          if (m == want->get<std::string>()) g.now = m;
      }
    }
  }

  bool tun = false;
  if (auto t = config.find("tun"); t != config.end() && t->is_object()) {
    auto en = t->find("enable");
    tun = en != t->end() && en->is_boolean() && en->get<bool>();
  }
  proxies_ = std::move(proxies);
  groups_ = std::move(groups);
  providers_ = std::move(providers);
  tunEnabled_ = tun;
  logLevel_ = textOr(config, "log-level");
  reindex();
  return "";
}

void ProxyModel::reindex() {
  groupIndex_.clear();
  groupMembers_.clear();
  proxyNames_.clear();
  for (const auto& p : proxies_) proxyNames_.insert(p.name);
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    groupIndex_.try_emplace(groups_[i].name, i);
    groupMembers_[groups_[i].name].insert(groups_[i].all.begin(), groups_[i].all.end());
  }
}

Json ProxyModel::proxiesJson() const {
  Json out = Json::object();
  out["DIRECT"] = {{"name", "DIRECT"}, {"type", "Direct"}};
  out["REJECT"] = {{"name", "REJECT"}, {"type", "Reject"}};
  for (const auto& p : proxies_) {
    out[p.name] = {{"name", p.name}, {"type", p.type}};
    if (!p.clientExtra.is_null()) out[p.name]["x-client-extra"] = p.clientExtra;
  }
  for (const auto& g : groups_) {
    out[g.name] = {{"name", g.name}, {"type", g.type},      {"now", g.now},  {"all", g.all},
                   {"hidden", g.hidden}, {"testUrl", g.testUrl}, {"icon", g.icon}};
  }
  return out;
}

bool ProxyModel::knows(const std::string& name) const {
  return proxyNames_.contains(name) || groupIndex_.contains(name) || isBuiltin(name);
}

ModelGroup* ProxyModel::findGroup(const std::string& name) {
  const auto it = groupIndex_.find(name);
  return it == groupIndex_.end() ? nullptr : &groups_[it->second];
}

ModelProvider* ProxyModel::findProvider(const std::string& name) {
  for (auto& p : providers_)
    if (p.name == name) return &p;
  return nullptr;
}

std::string ProxyModel::changeProxy(const std::string& group, const std::string& proxy) {
  ModelGroup* g = findGroup(group);
  if (!g) return "proxy group '" + group + "' not found";
  // An empty choice hands an automatic group back to its own pick.
  if (proxy.empty() && (g->type == "URLTest" || g->type == "Fallback")) {
    if (!g->all.empty()) g->now = g->all.front();
    return "";
  }
  if (groupMembers_[group].contains(proxy)) {
    g->now = proxy;
    return "";
  }
  return "proxy '" + proxy + "' is not a member of group '" + group + "'";
}

namespace {
Json providerToJson(const ModelProvider& p) {
  return {{"name", p.name},        {"type", p.kind},     {"path", p.path},
          {"count", p.count},      {"isUpdating", false}, {"vehicle-type", p.vehicle},
          {"update-at", p.updateAt}};
}
}  // namespace

Json ProxyModel::providersJson() const {
  Json out = Json::array();
  for (const auto& p : providers_) out.push_back(providerToJson(p));
  return out;
}

std::optional<Json> ProxyModel::providerJson(const std::string& name) const {
  for (const auto& p : providers_)
    if (p.name == name) return providerToJson(p);
  return std::nullopt;
}

std::string ProxyModel::updateProvider(const std::string& name) {
  ModelProvider* p = findProvider(name);
  if (!p) return "provider '" + name + "' not found";
  p->updateAt = isoTimeNow();
  return "";
}

std::string ProxyModel::sideLoadProvider(const std::string& name, const std::string& content) {
  ModelProvider* p = findProvider(name);
  if (!p) return "provider '" + name + "' not found";
  // Entries of a YAML list ("- x") when there are any, else the non-empty, non-comment lines.
  int items = 0, lines = 0;
  std::size_t start = 0;
  while (start <= content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    auto first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos && line[first] != '#') {
      ++lines;
      if (line.compare(first, 2, "- ") == 0) ++items;
    }
    start = end + 1;
  }
  p->count = items > 0 ? items : lines;
  p->updateAt = isoTimeNow();
  return "";
}

}  // namespace qirvo::standin
