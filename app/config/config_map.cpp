#include "app/config/config_map.h"

namespace qirvo::config {

ConfigValue yamlToPlainMap(ConfigValue value) {
  // The parse already gives text keys and plain lists and maps.
  if (!value.is_object()) return ConfigValue::object();
  return value;
}

ConfigValue deepStringKeyedMap(const ConfigValue& map) {
  if (!map.is_object()) return ConfigValue::object();
  return map;
}

const ConfigValue* findMember(const ConfigValue& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

ConfigValue* findMember(ConfigValue& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

namespace {

void collectNulls(const ConfigValue* block, const std::string& prefix, std::vector<std::string>& out) {
  if (!block || !block->is_object()) return;
  for (const auto& [key, value] : members(*block))
    if (value.is_null()) out.push_back(prefix + "[" + key + "]");
}

}  // namespace

std::vector<std::string> findConfigNullEntries(const ConfigValue& map) {
  std::vector<std::string> out;
  collectNulls(findMember(map, "hosts"), "hosts", out);
  if (const ConfigValue* dns = findMember(map, "dns"); dns && dns->is_object()) {
    collectNulls(findMember(*dns, "nameserver-policy"), "dns.nameserver-policy", out);
    collectNulls(findMember(*dns, "proxy-server-nameserver-policy"), "dns.proxy-server-nameserver-policy", out);
  }
  return out;
}

std::optional<std::string> readDnsListen(const ConfigValue& map) {
  const ConfigValue* dns = findMember(map, "dns");
  const ConfigValue* listen = dns ? findMember(*dns, "listen") : nullptr;
  if (!listen || !listen->is_string() || listen->get_ref<const std::string&>().empty()) return std::nullopt;
  return listen->get<std::string>();
}

std::string formatHostPort(std::string_view host, long long port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  return out.append(":").append(std::to_string(port));
}

std::string encodeConfig(const ConfigValue& map) {
  return map.dump(-1, ' ', false, ConfigValue::error_handler_t::replace);
}

}  // namespace qirvo::config
