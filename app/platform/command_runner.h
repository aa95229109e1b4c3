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
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace qirvo::async {
class TimerFactory;
}

namespace qirvo::platform {

struct CommandResult {
  bool started = false;    // false: the program could not be started (or was stopped first)
  bool timedOut = false;   // killed at the time limit
  bool cancelled = false;  // ended by a stop request (killed when it was running)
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
  // Runs to completion, to the time limit (none: no limit) or to a stop request
  // on `stop`, whichever comes first; a child still running then is killed.
  // Output is drained while it runs, so a chatty tool is never mistaken for a
  // hung one. Never waits for the start: a program that cannot start fails as
  // soon as the system reports it (QProcess itself returns once the child has
  // exec'd, which is the fork and exec only).
  virtual QCoro::Task<CommandResult> run(QString program, QStringList arguments,
                                         std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                         std::stop_token stop = {}) = 0;
};

// QProcess-based runner; children start through prepareChildProcess.
class ProcessCommandRunner final : public CommandRunner {
 public:
  struct Options {
    // Time limits run on these; the system's timers when null.
    std::shared_ptr<async::TimerFactory> timers;
  };

  ProcessCommandRunner();
  explicit ProcessCommandRunner(Options options);

  QCoro::Task<CommandResult> run(QString program, QStringList arguments,
                                 std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                 std::stop_token stop = {}) override;

 private:
  Options options_;
};

}  // namespace qirvo::platform
