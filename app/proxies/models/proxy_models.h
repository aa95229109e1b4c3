// The records of proxy groups as the core reports them, latency results and
// the core's external resource providers.
#pragma once

#include <QString>

#include <optional>
#include <string>

#include "app/state/enums/other_enums.h"
#include "app/state/values/iso_date_time.h"
#include "app/state/values/truncating_int.h"
#include "app/state/records/record.h"

namespace qirvo::proxies {

using records::List;
using records::Map;
using records::OpenJson;
using state::GroupType;
using state::IsoDateTime;
using state::TruncatingInt;

// One member of a group: a server, a built-in such as DIRECT, or a nested
// group (whose type is a group type name and whose now is its current member).
struct Proxy {
  std::string name;
  std::string type;
  std::optional<std::string> now;
  Map<std::string, OpenJson> extra;
  // Client-side extras; its list "chips" of {"content", "color"} objects gives
  // the tag chips of a proxy card.
  Map<std::string, OpenJson> clientExtra;
  QIRVO_RECORD(Proxy, (name, jsonRequired), (type, jsonRequired), now, extra, (clientExtra, jsonKey("x-client-extra")))
};

struct Group {
  GroupType type = GroupType::Selector;
  List<Proxy> all;
  std::optional<std::string> now;
  std::optional<bool> hidden;
  std::optional<std::string> testUrl;
  std::string icon;
  std::string name;
  QIRVO_RECORD(Group, (type, jsonRequired), all, now, hidden, testUrl, icon, (name, jsonRequired))
};

// The core's own names of the group types, in GroupType order.
const List<std::string>& groupTypeNames();
// The groups whose member the core picks by itself.
constexpr bool isAutoSelectGroupType(GroupType type) {
  return type == GroupType::URLTest || type == GroupType::Fallback;
}
// The first group with that name, or none.
const Group* findGroupByName(const List<Group>& groups, const std::string& name);

// The core's own proxy names ("GLOBAL", "DIRECT", "REJECT"), in UsedProxy order.
const List<std::string>& usedProxyNames();
// Whether a name is one of the core's own, compared exactly.
bool isBuiltInProxyName(const std::string& name);
// The name as the user reads it: DIRECT and REJECT in the current language,
// every other name unchanged.
QString proxyDisplayName(const std::string& name);

// One latency result: positive = measured milliseconds, 0 = test running,
// -1 = failed, none = no result.
struct Delay {
  std::string name;
  std::string url;
  std::optional<TruncatingInt> value;
  QIRVO_RECORD(Delay, (name, jsonRequired), (url, jsonRequired), value)
};

// The traffic quota of a provider, in bytes; expire in seconds since the epoch
// (0: no expiry). The core writes the keys capitalised ("Upload", ...); this
// record writes them in lower case and nothing reads that form back.
struct SubscriptionInfo {
  TruncatingInt upload;
  TruncatingInt download;
  TruncatingInt total;
  TruncatingInt expire;
  QIRVO_RECORD(SubscriptionInfo, upload, download, total, expire)

  records::Json qirvoToJson() const { return records::recordFieldsToJson(*this); }
  static SubscriptionInfo qirvoFromJson(const records::Json& j);
};

// One proxy or rule provider of the core.
struct ExternalProvider {
  std::string name;
  std::string type;  // "Proxy", "Rule", ... as the core names the kind
  std::optional<std::string> path;
  TruncatingInt count;
  std::optional<SubscriptionInfo> subscriptionInfo;
  bool isUpdating = false;
  std::string vehicleType;  // how the content arrives, e.g. "HTTP"
  IsoDateTime updateAt;
  QIRVO_RECORD(ExternalProvider, (name, jsonRequired), (type, jsonRequired), path, (count, jsonRequired),
               (subscriptionInfo, jsonKey("subscription-info")), isUpdating,
               (vehicleType, jsonKey("vehicle-type"), jsonRequired), (updateAt, jsonKey("update-at"), jsonRequired))
};

}  // namespace qirvo::proxies
