#include "tools/standins/core/safety_guards.h"

#include <arpa/inet.h>

#include <cstring>

namespace qirvo::standin {

std::optional<std::string> setUidRefusal(uid_t realUid, uid_t effectiveUid) {
  if (realUid == effectiveUid) return std::nullopt;
  return "[STANDIN] refusing to run set-user-ID (uid=" + std::to_string(realUid) +
         " euid=" + std::to_string(effectiveUid) + ")";
}

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  std::string h(host);
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace qirvo::standin
