/*
 * Keeps the process-wide proxy platform pointer in a function-local static, empty at first.
 */
#include "app/core/control/system_proxy_platform.h"

namespace qirvo::network {

std::shared_ptr<SystemProxyPlatform>& systemProxyPlatformSlot() {
  static std::shared_ptr<SystemProxyPlatform> slot;
  return slot;
}

}  // namespace qirvo::network
