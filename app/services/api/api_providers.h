#pragma once
// The container's backend service providers: the start-up service of the
// native library, the user agent text and the API client.
#include <QString>

#include <memory>

#include "app/services/api/api_client.h"
#include "app/shell/startup/package_info.h"
#include "app/state/provider/provider.h"

namespace qirvo::shell {
class VuvaDarService;
}

namespace qirvo::services {

inline constexpr const char* kStartupVuvaDarServiceMissing =
    "startupVuvaDarServiceProvider requested before initialization";

// Plain and keep-alive; the root container overrides it with the start-up
// context's service, without which reading it fails with the text above.
extern const state::Provider<std::shared_ptr<VuvaDarService>> startupVuvaDarServiceProvider;
// The override for the start-up context's service (which is this subsystem's).
state::Override startupVuvaDarServiceOverride(const std::shared_ptr<shell::VuvaDarService>& service);

// "QirvoVPN/" + the package's version.
QString appUserAgent(const shell::PackageInfo& package);
// Keep-alive; follows the package information of platformInfoProvider.
extern const state::Provider<QString> appUserAgentProvider;

// Keep-alive: one client for the container, built from the user agent and the start-up service.
extern const state::Provider<std::shared_ptr<ApiClient>> apiClientProvider;

}  // namespace qirvo::services
