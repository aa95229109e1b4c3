#pragma once
// A platform VPN service for tests (macOS has none): a scripted start result,
// a queue of snapshots (the last one repeats), runningSince and stop answers,
// and a record of the calls by name.
#include <QCoroTask>

#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/core/vpn/platform_vpn_service.h"

namespace qirvo::test {

class FakePlatformVpnService : public core::PlatformVpnService {
 public:
  core::ServiceStartResult startResult{state::ServiceStartStatus::started, std::nullopt};
  std::exception_ptr startFailure;  // thrown by start when set
  std::deque<std::optional<core::PlatformVpnSnapshot>> snapshots;
  std::optional<std::int64_t> since;
  std::optional<bool> stopAnswer = true;
  std::vector<std::string> calls;

  QCoro::Task<core::ServiceStartResult> start() override {
    calls.push_back("start");
    if (startFailure) std::rethrow_exception(startFailure);
    co_return startResult;
  }
  QCoro::Task<std::optional<core::PlatformVpnSnapshot>> snapshot() override {
    calls.push_back("snapshot");
    if (snapshots.empty()) co_return std::nullopt;
    std::optional<core::PlatformVpnSnapshot> s = snapshots.front();
    if (snapshots.size() > 1) snapshots.pop_front();
    co_return s;
  }
  QCoro::Task<std::optional<std::int64_t>> runningSince() override {
    calls.push_back("runningSince");
    co_return since;
  }
  QCoro::Task<std::optional<bool>> stop() override {
    calls.push_back("stop");
    co_return stopAnswer;
  }
};

}  // namespace qirvo::test
