// The product's start-up: the bridge secret of the build, the built-in roots only.
#include "httplib/capi/runtime.h"
#include "qirvo/build_secrets.h"

namespace corvel {

StartupProfile loadStartupProfile() {
  StartupProfile profile;
  profile.bridgeSecret = std::string(qirvo::build::bridgeSecret());
  return profile;
}

}  // namespace corvel
