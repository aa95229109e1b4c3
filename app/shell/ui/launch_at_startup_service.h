// The launch-at-login service over the host's launch_at_startup channel: the
// item is set only when it differs from the wanted state. A failure (a null
// state reply among them) is logged, never passed on.
#pragma once

#include <memory>

#include "app/shell/window/auto_launch_service.h"

namespace qirvo::platform {
class LaunchAtStartupClient;
}

namespace qirvo::shell {

class LaunchAtStartupService final : public AutoLaunchService {
 public:
  explicit LaunchAtStartupService(std::shared_ptr<platform::LaunchAtStartupClient> client)
      : client_(std::move(client)) {}
  QCoro::Task<void> updateStatus(bool wanted) override;

 private:
  std::shared_ptr<platform::LaunchAtStartupClient> client_;
};

}  // namespace qirvo::shell
