// A subscription's proxy groups at benchmark size: groups "group-G" of
// Shadowsocks proxies "group-G-proxy-P", each group on its first proxy.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/proxies/models/proxy_models.h"

namespace qirvo::bench {

inline std::vector<proxies::Group> profileGroups(int groupCount, int proxiesPerGroup,
                                                 const records::Map<std::string, records::OpenJson>& extra = {}) {
  std::vector<proxies::Group> groups;
  for (int g = 0; g < groupCount; ++g) {
    std::vector<proxies::Proxy> proxies;
    for (int p = 0; p < proxiesPerGroup; ++p) {
      proxies::Proxy proxy;
      proxy.name = "group-" + std::to_string(g) + "-proxy-" + std::to_string(p);
      proxy.type = "Shadowsocks";
      proxy.extra = extra;
      proxies.push_back(std::move(proxy));
    }
    proxies::Group group;
    group.name = "group-" + std::to_string(g);
    group.now = proxies.front().name;
    group.all = records::List<proxies::Proxy>(std::move(proxies));
    groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace qirvo::bench
