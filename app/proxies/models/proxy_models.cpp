#include "app/proxies/models/proxy_models.h"

namespace qirvo::proxies {

const List<std::string>& groupTypeNames() {
  static const List<std::string> names = [] {
    std::vector<std::string> v;
    for (GroupType t : enums::enumValues<GroupType>()) v.emplace_back(enums::enumName(t));
    return List<std::string>(std::move(v));
  }();
  return names;
}

const Group* findGroupByName(const List<Group>& groups, const std::string& name) {
  for (const Group& g : groups)
    if (g.name == name) return &g;
  return nullptr;
}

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
