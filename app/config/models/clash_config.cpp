/*
 * Reads stored JSON into the configuration patch and handles what plain field reading does not:
 * two spellings of a group type, rules that are not texts, and blocks that fall back to defaults.
 * The custom readers check the shape first, pass input in the written form straight to the generic
 * record reader, and otherwise correct a copy and pass that on. The listener methods work on one
 * listener name and return copies, leaving the configuration itself unchanged.
 */
#include "app/config/models/clash_config.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "app/state/models/builtin_defaults.h"

namespace qirvo::config {
namespace {

template <std::size_t N>
List<std::string> textList(const std::array<std::string_view, N>& items) {
  std::vector<std::string> v(items.begin(), items.end());
  return List<std::string>(std::move(v));
}

[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw records::DecodeError(where + ": " + what);
}

bool isVuvadarIn(const Listener& l) {
  // A listener with no name, or with one that is not text, is simply no match and raises no error.
  const OpenJson* name = l.find("name");
  return name && name->json().is_string() && name->json().get_ref<const std::string&>() == kVuvadarInListenerName;
}

struct ProxyGroupTypeText {
  std::string_view text;
  GroupType type;
};
// A form added here also needs a larger array size and a place in the error text of qirvoFromJson,
// which spells the accepted forms out by hand.
constexpr std::array<ProxyGroupTypeText, 5> kProxyGroupTypeTexts = {{{"url-test", GroupType::URLTest},
                                                                     {"select", GroupType::Selector},
                                                                     {"fallback", GroupType::Fallback},
                                                                     {"load-balance", GroupType::LoadBalance},
                                                                     {"relay", GroupType::Relay}}};

}  // namespace

List<std::string> defaultFakeIpFilter() {
  // Built on the first call, so a Dns created during static initialization still gets a complete
  // list; the language makes that first call thread-safe.
  static const List<std::string> v = textList(state::defaults::kFakeIpFilter);
  return v;
}
List<std::string> defaultNameservers() {
  static const List<std::string> v = textList(state::defaults::kNameservers);
  return v;
}
List<std::string> defaultFallbackNameservers() {
  static const List<std::string> v = textList(state::defaults::kFallbackNameservers);
  return v;
}
List<std::string> defaultProxyServerNameservers() {
  static const List<std::string> v{std::string(state::defaults::kProxyServerNameserver)};
  return v;
}

// ---- Tun ---------------------------------------------------------------------------
Tun Tun::fromJsonOrDefault(const Json& j) {
  try {
    // The fallback covers the whole block: an mtu of the wrong kind also resets a valid device
    // name to its default.
    return fromJson(j);
  } catch (const std::exception&) {
    return Tun{};
  }
}

Tun Tun::forRouteMode(RouteMode) const { return with(&Tun::autoRoute, true, &Tun::routeAddress, List<std::string>{}); }

// ---- Dns ---------------------------------------------------------------------------
Dns Dns::fromJsonOrDefault(const Json& j) {
  try {
    return fromJson(j);
  } catch (const std::exception&) {
    return Dns{};
  }
}

// ---- ProxyGroup --------------------------------------------------------------------
std::optional<GroupType> parseProxyGroupType(std::string_view text) {
  for (const auto& t : kProxyGroupTypeTexts)
    if (t.text == text) return t.type;
  return std::nullopt;
}

ProxyGroup ProxyGroup::qirvoFromJson(const Json& j) {
  if (!j.is_object()) fail("ProxyGroup", std::string("expected an object, got ") + j.type_name());
  auto it = j.find("type");
  // A missing or non-text type is left to the field reader, which knows the field as required and
  // reports the failure.
  if (it == j.end() || !it->is_string()) return records::recordFieldsFromJson<ProxyGroup>(j);
  const std::string& text = it->get_ref<const std::string&>();
  // The enumeration's own names are tried first, so "Selector" is read as it stands and "select"
  // goes on to the table.
  if (enums::enumFromName<GroupType>(text)) return records::recordFieldsFromJson<ProxyGroup>(j);  // as written here
  const auto type = parseProxyGroupType(text);
  if (!type) {
    fail("ProxyGroup.type", "rejected GroupType entry \"" + text +
                                "\"; accepted: \"url-test\", \"select\", \"fallback\", \"load-balance\", \"relay\" "
                                "or the written names " +
                                enums::acceptedJsonNames<GroupType>());
  }
  // The input is const, so the translated name goes into a copy: "url-test" is replaced by
  // "URLTest", which the field reader understands.
  Json copy = j;
  copy["type"] = std::string(enums::enumName(*type));
  return records::recordFieldsFromJson<ProxyGroup>(copy);
}

// ---- ClashConfig -------------------------------------------------------------------
ClashConfig ClashConfig::qirvoFromJson(const Json& j) {
  if (!j.is_object()) fail("ClashConfig", std::string("expected an object, got ") + j.type_name());
  // Both fields take their default on a read error, which would also swallow a value such as
  // "tun": 5. This check runs first so that a wrong kind fails, while absent and null pass.
  for (const char* block : {"tun", "dns"}) {
    auto it = j.find(block);
    if (it != j.end() && !it->is_null() && !it->is_object())
      fail(std::string("ClashConfig.") + block, std::string("expected an object, got ") + it->type_name());
  }
  auto rules = j.find("rules");
  // The copy below is made only if some rule is not text; an empty or all-text list is read
  // directly.
  const bool looseRules = rules != j.end() && rules->is_array() &&
                          std::any_of(rules->begin(), rules->end(), [](const Json& r) { return !r.is_string(); });
  if (!looseRules) return records::recordFieldsFromJson<ClashConfig>(j);
  Json copy = j;
  for (Json& rule : copy["rules"]) {
    if (rule.is_string()) continue;
    std::string text;
    records::appendJsonText(text, rule);
    rule = text;
  }
  return records::recordFieldsFromJson<ClashConfig>(copy);
}

std::optional<Listener> ClashConfig::vuvadarInListener() const {
  for (const Listener& l : listeners)
    if (isVuvadarIn(l)) return l;
  return std::nullopt;
}

std::int64_t ClashConfig::vuvadarInPort() const {
  const auto listener = vuvadarInListener();
  if (!listener) return 0;
  const OpenJson* port = listener->find("port");
  if (!port) return 0;
  const Json& p = port->json();
  if (p.is_number()) {
    try {
      // A number the conversion rejects counts as no port, so the caller gets 0 and no exception.
      return state::truncatedJsonInteger(p);
    } catch (const records::DecodeError&) {
      return 0;
    }
  }
  if (p.is_string()) {
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are removed by hand:
    // " +7890 " is read as 7890.
    std::string_view text = p.get_ref<const std::string&>();
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "7890x" stops at the x and gives 0, as does a value too
    // large for 64 bits. The port range is not checked, so "70000" is returned as 70000.
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return value;
  }
  return 0;
}

ClashConfig ClashConfig::withVuvadarInListener(const Listener& entry) const {
  std::vector<Listener> out;
  out.reserve(listeners.size() + 1);
  bool replaced = false;
  for (const Listener& l : listeners) {
    // The loop does not stop at the first match: two listeners with this name give the entry
    // twice, each in its old place. Other listeners keep their order.
    if (isVuvadarIn(l)) {
      out.push_back(entry);
      replaced = true;
    } else {
      out.push_back(l);
    }
  }
  if (!replaced) out.push_back(entry);
  return with(&ClashConfig::listeners, List<Listener>(std::move(out)));
}

}  // namespace qirvo::config
