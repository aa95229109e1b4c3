#pragma once
// The package information of the start-up context, as the container offers it.
#include "app/shell/startup/package_info.h"
#include "app/state/provider/provider.h"

namespace qirvo::shell {

struct PlatformInfo {
  PackageInfo packageInfo;
  QIRVO_RECORD(PlatformInfo, packageInfo)
};

inline constexpr const char* kPlatformInfoMissing =
    "platformInfoProvider must be overridden at startup. Inject PackageInfo/coreHash via initializeRootContainer "
    "overrides.";

// Plain and keep-alive; the root container overrides it with the context's record.
extern const state::Provider<PlatformInfo> platformInfoProvider;

}  // namespace qirvo::shell
