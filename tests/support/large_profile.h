/*
 * Builds one YAML text by appending fixed settings, the proxies, two groups that name every proxy,
 * and then the rules. Proxies and group lists count over the same range, so their names match for
 * any shape.
 */
#pragma once
// A subscription profile of the size large providers serve: many proxies,
// groups over all of them, tens of thousands of rules. Deterministic, so tests
// can state exact counts.
#include <string>

namespace qirvo::test {

struct LargeProfileShape {
  int proxies = 5000;
  int rules = 50000;  // the last one is MATCH
};

inline std::string largeProfileYaml(LargeProfileShape shape = {}) {
  std::string out;
  // An estimate that spares regrowth: the default shape reserves 800,000 + 2,000,000 + 4,096
  // bytes.
  out.reserve(static_cast<std::size_t>(shape.proxies) * 160 + static_cast<std::size_t>(shape.rules) * 40 + 4096);
  out +=
      "mixed-port: 7890\nallow-lan: false\nmode: rule\nlog-level: info\n"
      "external-controller: 127.0.0.1:9090\n"
      "dns:\n  enable: true\n  listen: 0.0.0.0:1053\n  nameserver:\n    - 192.0.2.53\n"
      "proxy-defaults: &defaults\n  udp: true\n  skip-cert-verify: false\n"
      "proxies:\n";
  for (int i = 0; i < shape.proxies; ++i) {
    const std::string n = std::to_string(i);
    out += "  - name: \"node-" + n + "\"\n    type: ss\n    server: 192.0.2." + std::to_string(i % 250 + 1) +
           "\n    port: " + std::to_string(10000 + i % 50000) +
           "\n    cipher: aes-128-gcm\n    password: 'pw-" + n + "'\n    <<: *defaults\n";
  }
  out += "proxy-groups:\n  - name: PROXY\n    type: select\n    proxies:\n";
  for (int i = 0; i < shape.proxies; ++i) out += "      - node-" + std::to_string(i) + "\n";
  out += "  - name: AUTO\n    type: url-test\n    url: http://192.0.2.1/\n    interval: 300\n    proxies: [";
  for (int i = 0; i < shape.proxies; ++i) out += (i ? ", node-" : "node-") + std::to_string(i);
  out += "]\nrules:\n";
  // One rule is left for MATCH: the default 50000 gives 49999 here, 12500 for each of cases 0 to 2
  // and 12499 for the last.
  for (int i = 0; i < shape.rules - 1; ++i) {
    switch (i % 4) {
      case 0: out += "  - DOMAIN-SUFFIX,site" + std::to_string(i) + ".example,PROXY\n"; break;
      case 1: out += "  - DOMAIN-KEYWORD,word" + std::to_string(i) + ",AUTO\n"; break;
      case 2: out += "  - IP-CIDR,198.51." + std::to_string(i % 256) + ".0/24,DIRECT,no-resolve\n"; break;
      default: out += "  - DOMAIN,host" + std::to_string(i) + ".example,DIRECT\n"; break;
    }
  }
  out += "  - MATCH,PROXY\n";
  return out;
}

}  // namespace qirvo::test
