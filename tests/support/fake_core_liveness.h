#pragma once
// The core's getIsInit as health checks ask it, scripted: an answer (none: no
// reply in time) or an error, optionally held at a gate. Every time-out asked
// with is recorded.
//
//   test::ScriptedCoreLiveness liveness;
//   liveness.answer = std::nullopt;        // the core stays silent
#include <QCoroTask>

#include <chrono>
#include <exception>
#include <optional>
#include <vector>

#include "app/core/recovery/core_liveness_query.h"
#include "tests/support/scripted_vpn_core.h"

namespace qirvo::test {

class ScriptedCoreLiveness : public core::CoreLivenessQuery {
 public:
  std::optional<bool> answer = true;
  std::exception_ptr failure;
  std::vector<std::chrono::milliseconds> asked;
  StepGate gate;

  QCoro::Task<std::optional<bool>> getIsInitWithin(std::chrono::milliseconds timeout) override {
    asked.push_back(timeout);
    co_await gate.pass();
    if (failure) std::rethrow_exception(failure);
    co_return answer;
  }
};

}  // namespace qirvo::test
