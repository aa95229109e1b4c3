#include "app/config/config_map.h"

#include <charconv>
#include <cstdint>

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

namespace {

std::string dumpOne(const ConfigValue& value, bool ascii) {
  return value.dump(-1, ' ', ascii, ConfigValue::error_handler_t::replace);
}

// Printable ASCII without a quote or backslash: the text is its own JSON form
// (DEL too, unless every character past printable ASCII is escaped).
bool plainText(const std::string& s, bool ascii) {
  const unsigned char past = ascii ? 0x7F : 0x80;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= past || c == '"' || c == '\\') return false;
  }
  return true;
}

void appendText(std::string& out, const std::string& s, const ConfigValue* node, bool ascii) {
  if (plainText(s, ascii)) {
    out += '"';
    out += s;
    out += '"';
  } else {
    out += dumpOne(node ? *node : ConfigValue(s), ascii);  // escapes and replacement exactly as the library writes them
  }
}

// The library's compact form, written without its per-byte UTF-8 decoding for
// the plain texts that make up nearly all of a profile; every other scalar is
// written by the library itself.
void appendValue(std::string& out, const ConfigValue& value, bool ascii) {
  switch (value.type()) {
    case ConfigValue::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : members(value)) {
        if (!first) out += ',';
        first = false;
        appendText(out, key, nullptr, ascii);
        out += ':';
        appendValue(out, member, ascii);
      }
      out += '}';
      return;
    }
    case ConfigValue::value_t::array: {
      out += '[';
      bool first = true;
      for (const ConfigValue& item : value.get_ref<const ConfigValue::array_t&>()) {
        if (!first) out += ',';
        first = false;
        appendValue(out, item, ascii);
      }
      out += ']';
      return;
    }
    case ConfigValue::value_t::string: appendText(out, value.get_ref<const std::string&>(), &value, ascii);
      return;
    case ConfigValue::value_t::number_integer: {
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>()).ptr;
      out.append(digits, end);
      return;
    }
    case ConfigValue::value_t::boolean: out += value.get<bool>() ? "true" : "false";
      return;
    case ConfigValue::value_t::null: out += "null";
      return;
    default: out += dumpOne(value, ascii);  // reals, unsigned and binary values
      return;
  }
}

}  // namespace

std::string encodeConfig(const ConfigValue& map) {
  std::string out;
  appendValue(out, map, false);
  return out;
}

std::string encodeConfigAscii(const ConfigValue& map) {
  std::string out;
  appendValue(out, map, true);
  return out;
}

}  // namespace qirvo::config
