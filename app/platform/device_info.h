#pragma once
// The platform's device information: the computer's name as the user sees it.
// On macOS it is `/usr/sbin/scutil --get ComputerName`, run through the tool
// runner (the emulator's sysroot on Linux).
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace qirvo::platform {

class CommandRunner;

class DeviceInfo {
 public:
  virtual ~DeviceInfo() = default;
  // None when the system has no name set; throws when the query itself fails.
  virtual QCoro::Task<std::optional<QString>> computerName() = 0;
};

class ScutilDeviceInfo final : public DeviceInfo {
 public:
  // A hung tool must not hold a login for ever.
  static constexpr std::chrono::milliseconds kTimeLimit{5000};

  explicit ScutilDeviceInfo(std::shared_ptr<CommandRunner> runner);
  // A non-zero exit (the name unset) gives none; a tool that cannot start or
  // overruns the limit throws.
  QCoro::Task<std::optional<QString>> computerName() override;

 private:
  std::shared_ptr<CommandRunner> runner_;
};

}  // namespace qirvo::platform
