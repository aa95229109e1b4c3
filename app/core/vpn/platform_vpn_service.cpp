/*
 * Translates a platform start status into the app's start result and into a log reason, and
 * defines the provider of the platform service. A status is a failure exactly when
 * startResultOfStatus maps it, which is also the test behind PlatformVpnSnapshot::failed.
 */
#include "app/core/vpn/platform_vpn_service.h"

namespace qirvo::core {

// A snapshot without a status does not count as failed, even when its error text is set.
bool PlatformVpnSnapshot::failed() const { return status && startResultOfStatus(*status).has_value(); }

std::optional<VpnStartResult> startResultOfStatus(ServiceStartStatus status) {
  switch (status) {
    case ServiceStartStatus::permissionDenied: return VpnStartResult::permissionDenied;
    case ServiceStartStatus::alwaysOnVpnBlocked: return VpnStartResult::alwaysOnVpnBlocked;
    // Both end as the general error; only abortReasonOfStatus still tells them apart.
    case ServiceStartStatus::cancelled:
    case ServiceStartStatus::failed: return VpnStartResult::error;
    case ServiceStartStatus::started:
    case ServiceStartStatus::accepted: break;
  }
  return std::nullopt;
}

const char* abortReasonOfStatus(ServiceStartStatus status) {
  switch (status) {
    case ServiceStartStatus::cancelled: return "VPN start was cancelled";
    case ServiceStartStatus::failed: return "platform service start failed";
    case ServiceStartStatus::permissionDenied: return "VPN permission denied";
    case ServiceStartStatus::alwaysOnVpnBlocked: return "another always-on VPN blocked platform start";
    case ServiceStartStatus::started:
    case ServiceStartStatus::accepted: break;
  }
  return "";
}

// The pointer is null, so users test it before each call.
const state::Provider<std::shared_ptr<PlatformVpnService>> platformVpnServiceProvider{
    "platformVpnServiceProvider", [](state::Ref&) { return std::shared_ptr<PlatformVpnService>(); },
    state::Lifetime::keepAlive};

}  // namespace qirvo::core
