/*
 * Name tables, lookups and display texts for proxy groups, plus the decoding of a provider's
 * traffic quota. The two name lists are built from their enums, and the built-in check reads one
 * of them, so a new UsedProxy value is recognised without an edit here.
 */
#include "app/proxies/models/proxy_models.h"

#include "app/l10n/messages.h"

namespace qirvo::proxies {

// Built on the first call and kept until the program ends, so callers may hold the reference.
const List<std::string>& groupTypeNames() {
  static const List<std::string> names = [] {
    std::vector<std::string> v;
    for (GroupType t : enums::enumValues<GroupType>()) v.emplace_back(enums::enumName(t));
    return List<std::string>(std::move(v));
  }();
  return names;
}

// The pointer refers to an element inside the given list and must not outlive that element.
const Group* findGroupByName(const List<Group>& groups, const std::string& name) {
  for (const Group& g : groups)
    if (g.name == name) return &g;
  return nullptr;
}

const List<std::string>& usedProxyNames() {
  static const List<std::string> names = [] {
    std::vector<std::string> v;
    for (state::UsedProxy p : enums::enumValues<state::UsedProxy>()) v.emplace_back(enums::enumName(p));
    return List<std::string>(std::move(v));
  }();
  return names;
}

bool isBuiltInProxyName(const std::string& name) {
  for (const std::string& builtIn : usedProxyNames())
    if (builtIn == name) return true;
  return false;
}

QString proxyDisplayName(const std::string& name) {
  if (name == enums::enumName(state::UsedProxy::DIRECT)) return l10n::Messages().proxyDirect();
  if (name == enums::enumName(state::UsedProxy::REJECT)) return l10n::Messages().proxyReject();
  return QString::fromStdString(name);
}

// Copies the four capitalised keys under the record's field names, then decodes as usual: 'U' -
// 'A' + 'a' is 'u', so "Upload" becomes "upload". Other keys are dropped, including ones already
// in lower case.
SubscriptionInfo SubscriptionInfo::qirvoFromJson(const records::Json& j) {
  if (!j.is_object()) throw records::DecodeError("SubscriptionInfo: expected an object, got " + std::string(j.type_name()));
  records::Json lower = records::Json::object();
  for (const char* key : {"Upload", "Download", "Total", "Expire"}) {
    if (auto it = j.find(key); it != j.end()) {
      std::string k = key;
      k[0] = static_cast<char>(k[0] - 'A' + 'a');
      lower[k] = *it;
    }
  }
  return records::recordFieldsFromJson<SubscriptionInfo>(lower);
}

}  // namespace qirvo::proxies
