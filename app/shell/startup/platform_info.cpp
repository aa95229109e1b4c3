#include "app/shell/startup/platform_info.h"

namespace qirvo::shell {

const state::Provider<PlatformInfo> platformInfoProvider{
    "platformInfoProvider", [](state::Ref&) -> PlatformInfo { throw state::StateError(kPlatformInfoMissing); },
    state::Lifetime::keepAlive};

}  // namespace qirvo::shell
