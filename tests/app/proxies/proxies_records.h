// Records for the proxies tests, built field by field.
#pragma once

#include <optional>
#include <string>

#include "app/proxies/models/proxy_models.h"
#include "app/proxies/models/subscription.h"

namespace qirvo::proxies::test {

// The defaults give a plain proxy; pass a group type and a current member to get a nested group.
inline Proxy proxy(std::string name, std::string type = "Vmess", std::optional<std::string> now = std::nullopt) {
  Proxy p;
  p.name = std::move(name);
  p.type = std::move(type);
  p.now = std::move(now);
  return p;
}

// Fields without a parameter, such as icon and hidden, keep the defaults of Group.
inline Group group(std::string name, GroupType type, std::optional<std::string> now = std::nullopt,
                   std::optional<std::string> testUrl = std::nullopt, std::vector<Proxy> members = {}) {
  Group g;
  g.name = std::move(name);
  g.type = type;
  g.now = std::move(now);
  g.testUrl = std::move(testUrl);
  g.all = List<Proxy>(std::move(members));
  return g;
}

// The update date stays unset.
inline Subscription subscription(std::string content) {
  Subscription s;
  s.id = "qirvo_subscription";
  s.content = std::move(content);
  s.label = "Qirvo";
  return s;
}

// The update time and the quota keep their defaults, so two records with the same name and type
// differ in count alone.
inline ExternalProvider externalProvider(std::string name, std::string type, std::int64_t count) {
  ExternalProvider p;
  p.name = std::move(name);
  p.type = std::move(type);
  p.count = count;
  p.vehicleType = "HTTP";
  return p;
}

// Without a value the field is left as a new Delay has it, for a proxy not yet measured.
inline Delay delay(std::string name, std::string url, std::optional<std::int64_t> value) {
  Delay d;
  d.name = std::move(name);
  d.url = std::move(url);
  if (value) d.value = *value;
  return d;
}

}  // namespace qirvo::proxies::test
