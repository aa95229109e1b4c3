#pragma once
// The launch-at-login service over the platform's login item, from
// autoLaunchServiceProvider (absent where the platform has none).
#include <QCoroTask>

namespace qirvo::shell {

class AutoLaunchService {
 public:
  virtual ~AutoLaunchService() = default;
  // Brings the login item to the wanted state; failures are logged, never
  // passed on.
  virtual QCoro::Task<void> updateStatus(bool wanted) = 0;
};

}  // namespace qirvo::shell
