#pragma once
// The one question health checks put to the core: is it initialised? Asked
// with a time-out; none means no reply came in time.
#include <QCoroTask>

#include <chrono>
#include <optional>

namespace qirvo::core {

class CoreController;

class CoreLivenessQuery {
 public:
  virtual ~CoreLivenessQuery() = default;
  virtual QCoro::Task<std::optional<bool>> getIsInitWithin(std::chrono::milliseconds timeout) = 0;
};

// Asks the application's core controller.
class ControllerLivenessQuery final : public CoreLivenessQuery {
 public:
  explicit ControllerLivenessQuery(CoreController& controller) : controller_(controller) {}
  QCoro::Task<std::optional<bool>> getIsInitWithin(std::chrono::milliseconds timeout) override;

 private:
  CoreController& controller_;
};

}  // namespace qirvo::core
