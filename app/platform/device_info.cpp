#include "app/platform/device_info.h"

#include <stdexcept>

#include "app/platform/command_runner.h"
#include "app/platform/macos_tool_paths.h"

namespace qirvo::platform {

ScutilDeviceInfo::ScutilDeviceInfo(std::shared_ptr<CommandRunner> runner) : runner_(std::move(runner)) {}

QCoro::Task<std::optional<QString>> ScutilDeviceInfo::computerName() {
  std::shared_ptr<CommandRunner> runner = runner_;
  const QStringList arguments{QStringLiteral("--get"), QStringLiteral("ComputerName")};
  auto task = runner->run(QString::fromLatin1(kScutilPath), arguments, kTimeLimit);
  const CommandResult result = co_await std::move(task);
  if (!result.started) throw std::runtime_error("scutil could not be started: " + result.errorText.toStdString());
  if (result.timedOut) throw std::runtime_error("scutil --get ComputerName timed out");
  if (result.cancelled) throw std::runtime_error("scutil --get ComputerName was stopped");
  if (result.exitCode != 0) co_return std::nullopt;
  QString name = result.stdoutText;
  if (name.endsWith(QLatin1Char('\n'))) name.chop(1);
  co_return name;
}

}  // namespace qirvo::platform
