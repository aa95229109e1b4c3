/*
 * Walks a configuration from top to bottom and returns a text for the first thing wrong with it.
 * Names of proxies, groups, listeners, rule providers and sub-rules are gathered first, because
 * the closing loop over the rules looks targets and payloads up in them. The helpers split rules,
 * read names and judge addresses and provider paths. Nothing is kept between calls; the only look
 * outside the arguments is whether a provider's file exists.
 */
#include "tools/standins/core/config_checks.h"

#include <filesystem>
#include <set>
#include <vector>

namespace qirvo::standin {

namespace {

const std::set<std::string> kBuiltinTargets = {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "GLOBAL", "COMPATIBLE"};
const std::set<std::string> kRuleOptions = {"no-resolve", "src"};

std::string textOf(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// Splits on commas outside parentheses (logical rules nest their parts).
std::vector<std::string> splitRule(const std::string& rule) {
  // "SUB-RULE,(NETWORK,tcp),web" gives three parts, since depth is 1 at the inner comma.
  std::vector<std::string> parts;
  std::string part;
  int depth = 0;
  for (char c : rule) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  // The last part is pushed even when empty, so the result has at least one element and front()
  // and back() are valid on it.
  parts.push_back(part);
  for (auto& p : parts) {
    while (!p.empty() && p.front() == ' ') p.erase(p.begin());
    while (!p.empty() && p.back() == ' ') p.pop_back();
  }
  return parts;
}

// An entry without a text name is left out and a missing list gives an empty set, so a rule
// pointing there fails later as an unknown target.
std::set<std::string> namedEntries(const Json& config, const char* key) {
  std::set<std::string> names;
  auto it = config.find(key);
  if (it == config.end() || !it->is_array()) return names;
  for (const auto& entry : *it)
    if (entry.is_object() && !textOf(entry, "name").empty()) names.insert(textOf(entry, "name"));
  return names;
}

bool validPort(const Json& v) {
  return v.is_number_integer() && v.get<long long>() >= 1 && v.get<long long>() <= 65535;
}

// "host:port", "[v6]:port" or ":port", with a port of 1..65535.
bool validListenAddress(const std::string& listen) {
  // The last colon splits off the port: "[::1]:53" gives host "[::1]", while "::1:53" gives the
  // bare "::1" and is refused for its missing brackets.
  std::size_t colon = listen.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = listen.substr(0, colon), port = listen.substr(colon + 1);
  if (host.find(':') != std::string::npos && !(host.size() > 2 && host.front() == '[' && host.back() == ']'))
    return false;
  // Five digits at most, checked before stoi, keep the number at 99999 or below, so the conversion
  // cannot overflow.
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  int n = std::stoi(port);
  return n >= 1 && n <= 65535;
}

// A file provider's path, resolved against the home directory, must name an
// existing file inside it.
std::string checkFileProvider(const std::string& name, const Json& provider, const std::string& homeDir) {
  std::string path = textOf(provider, "path");
  if (path.empty()) return "rule provider '" + name + "': file provider needs a path";
  if (homeDir.empty()) return "rule provider '" + name + "': file provider before initClash set a home-dir";
  namespace fs = std::filesystem;
  fs::path home = fs::path(homeDir).lexically_normal();
  // Both paths are normalized before they are compared. With home /srv/h, "../x" becomes /srv/x,
  // which is "../x" relative to home, and the leading ".." gets it refused.
  fs::path full = (fs::path(path).is_absolute() ? fs::path(path) : home / path).lexically_normal();
  auto rel = full.lexically_relative(home);
  if (rel.empty() || *rel.begin() == "..")
    return "rule provider '" + name + "': path '" + path + "' is outside home-dir";
  std::error_code ec;
  if (!fs::is_regular_file(full, ec)) return "rule provider '" + name + "': file '" + path + "' does not exist";
  return "";
}

}  // namespace

std::string checkSetupConfig(const Json& config, const std::string& homeDir) {
  if (config.empty()) return "";

  // Absent, null and "" pass; any other value, even false, is refused.
  for (const char* key : {"external-controller", "external-ui"}) {
    auto it = config.find(key);
    if (it != config.end() && !it->is_null() && !(it->is_string() && it->get<std::string>().empty()))
      return std::string("'") + key + "' must be empty";
  }

  const std::set<std::string> proxies = namedEntries(config, "proxies");
  const std::set<std::string> groups = namedEntries(config, "proxy-groups");
  // A configuration that is no object has no groups and ends here, before the value() calls below,
  // which throw on anything but an object.
  if (!groups.count("vuvadar-strategy")) return "group 'vuvadar-strategy' is missing";

  std::set<std::string> listeners;
  if (auto it = config.find("listeners"); it != config.end() && !it->is_null()) {
    if (!it->is_array()) return "'listeners' is not a list";
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Json& l = (*it)[i];
      std::string name = l.is_object() ? textOf(l, "name") : "";
      if (name.empty()) return "listener " + std::to_string(i) + ": needs a text name";
      if (!validPort(l.value("port", Json()))) return "listener '" + name + "': port is not an integer in 1-65535";
      listeners.insert(name);
    }
  }

  if (auto dns = config.find("dns"); dns != config.end() && dns->is_object()) {
    if (auto listen = dns->find("listen"); listen != dns->end() && !listen->is_null()) {
      if (!listen->is_string() || !validListenAddress(listen->get<std::string>()))
        return "dns.listen '" + (listen->is_string() ? listen->get<std::string>() : listen->dump()) +
               "' is not host:port";
    }
  }

  // value() returns a null that is present instead of the default, hence the second step.
  Json ruleProviders = config.value("rule-providers", Json::object());
  if (ruleProviders.is_null()) ruleProviders = Json::object();
  for (const auto& [name, provider] : ruleProviders.items()) {
    if (provider.is_object() && textOf(provider, "type") == "file")
      if (auto e = checkFileProvider(name, provider, homeDir); !e.empty()) return e;
  }

  Json subRules = config.value("sub-rules", Json::object());
  if (!subRules.is_object()) subRules = Json::object();
  auto rules = config.find("rules");
  if (rules == config.end() || rules->is_null()) return "";
  if (!rules->is_array()) return "'rules' is not a list";
  for (std::size_t i = 0; i < rules->size(); ++i) {
    const Json& r = (*rules)[i];
    const std::string where = "rule " + std::to_string(i) + " '" + (r.is_string() ? r.get<std::string>() : r.dump()) + "'";
    if (!r.is_string()) return where + ": not a text";
    std::vector<std::string> parts = splitRule(r.get<std::string>());
    while (parts.size() > 2 && kRuleOptions.count(parts.back())) parts.pop_back();
    if (parts.size() < 2) return where + ": needs a type and a target";
    const std::string& type = parts.front();
    const std::string& target = parts.back();
    if (type != "MATCH" && parts.size() < 3) return where + ": needs a payload";
    if (!kBuiltinTargets.count(target) && !proxies.count(target) && !groups.count(target) &&
        !(type == "SUB-RULE" && subRules.contains(target)))
      return where + ": unknown target '" + target + "'";
    // parts[1] is the payload here: the check above lets only MATCH through with fewer than three
    // parts.
    if (type == "IN-NAME" && !listeners.count(parts[1])) return where + ": unknown listener '" + parts[1] + "'";
    if (type == "RULE-SET" && !ruleProviders.contains(parts[1]))
      return where + ": unknown rule provider '" + parts[1] + "'";
  }
  return "";
}

}  // namespace qirvo::standin
