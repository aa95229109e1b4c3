#pragma once
// Runs the macOS command-line tools (networksetup, scutil, route, ipconfig,
// osascript, stat, ps, netstat, chmod) for the app. Every tool is started from an
// absolute path under the tool root (shared_settings.h): "/" on macOS, the
// emulator's sysroot on Linux. A tool named without a path is mapped to its fixed
// macOS location first, so the user's PATH never decides which program runs.
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace qirvo::platform {

struct CommandResult {
  bool started = false;   // false: the program could not be started
  bool timedOut = false;  // killed at the time limit
  int exitCode = -1;      // valid when it ran to its end
  QString stdoutText;
  QString stderrText;
  QString errorText;  // why it did not start
};

// The absolute path a tool is run from: "/usr/sbin/networksetup" and
// "networksetup" both give "<tool root>/usr/sbin/networksetup". An unknown bare
// name is returned unchanged (and will not start unless it is a path).
QString resolveToolPath(const QString& program);

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs to completion or to the time limit (none: no limit); output is drained
  // while it runs, so a chatty tool is never mistaken for a hung one.
  virtual QCoro::Task<CommandResult> run(QString program, QStringList arguments,
                                         std::optional<std::chrono::milliseconds> timeout = std::nullopt) = 0;
};

// QProcess-based runner; children start through prepareChildProcess.
class ProcessCommandRunner final : public CommandRunner {
 public:
  QCoro::Task<CommandResult> run(QString program, QStringList arguments,
                                 std::optional<std::chrono::milliseconds> timeout = std::nullopt) override;
};

}  // namespace qirvo::platform
