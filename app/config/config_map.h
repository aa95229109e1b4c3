#pragma once
// Operations on the configuration map: the insertion-ordered, text-keyed map
// in which the profile travels from the YAML parse through the plugins and the
// generator to the text the core receives. Plain C++ (no Qt).
//
// Lookups on these maps are linear scans: fine for one key of a block, never
// inside a loop over a large map.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/yaml_parse.h"

namespace qirvo::config {

// A parsed mapping as a configuration map (its values converted recursively);
// any other value gives an empty map.
ConfigValue yamlToPlainMap(ConfigValue value);
// A separate deep copy of the map.
ConfigValue deepStringKeyedMap(const ConfigValue& map);
// "hosts[k]", "dns.nameserver-policy[k]" and "dns.proxy-server-nameserver-policy[k]"
// for every member whose value is null, in that order.
std::vector<std::string> findConfigNullEntries(const ConfigValue& map);
// The "listen" of "dns" when that is a non-empty text.
std::optional<std::string> readDnsListen(const ConfigValue& map);
// "host:port", with an IPv6 host in square brackets.
std::string formatHostPort(std::string_view host, long long port);
// Compact JSON text; invalid UTF-8 in foreign texts is replaced, never fatal.
std::string encodeConfig(const ConfigValue& map);
// The same with every character past ASCII written as a \u escape.
std::string encodeConfigAscii(const ConfigValue& map);

// The members of an object as (key, value) pairs, in order. (Iterating
// items() with structured bindings would bind to temporaries.)
inline const ConfigValue::object_t& members(const ConfigValue& object) {
  return object.get_ref<const ConfigValue::object_t&>();
}
inline ConfigValue::object_t& members(ConfigValue& object) { return object.get_ref<ConfigValue::object_t&>(); }

// The member of an object, or null when absent or when value is not an object.
const ConfigValue* findMember(const ConfigValue& value, std::string_view key);
ConfigValue* findMember(ConfigValue& value, std::string_view key);

}  // namespace qirvo::config
