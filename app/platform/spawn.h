#pragma once
// Starting child processes. Every child the system starts goes through here (or
// through prepareChildProcess for QProcess), so that no child inherits an ignored
// SIGPIPE, a blocked signal mask or the parent's signal handlers.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qirvo::platform {

// Restores every signal disposition to its default and empties the signal mask.
// Async-signal-safe: meant for a child between fork and exec.
void resetSignalsInChild() noexcept;

struct SpawnOptions {
  static constexpr std::size_t kDefaultCaptureLimit = 1 << 20;

  std::optional<std::vector<std::string>> environment;  // full "K=V" list; unset keeps ours
  std::string workingDirectory;                         // empty keeps ours
  std::string stdinPath = "/dev/null";
  std::string stdoutPath;  // empty: inherit
  std::string stderrPath;  // empty: inherit
  bool newProcessGroup = false;
  // runBlocking keeps at most this many bytes of each stream; the rest is read
  // and dropped, so that a chatty child neither blocks nor fills our memory.
  std::size_t captureLimit = kDefaultCaptureLimit;
  // Where runBlocking reports a cut stream; none: standard error.
  std::function<void(const std::string&)> log;
};

// Starts argv[0] (looked up on PATH when it has no slash) and returns its pid;
// throws std::system_error when it cannot start.
pid_t spawnChild(const std::vector<std::string>& argv, const SpawnOptions& options = {});

struct RunResult {
  bool started = false;
  bool timedOut = false;  // the child was killed at the deadline
  int exitCode = -1;      // valid when it exited normally
  int signal = 0;         // the signal that ended it, if any
  std::string out;
  std::string err;
  bool outTruncated = false;  // more than the capture limit was written
  bool errTruncated = false;
  std::string startError;  // why it did not start, or why its end is unknown
};

// Runs a child to completion without an event loop, capturing its output up to
// the options' limit; a child still running at the deadline is killed with
// SIGKILL and reaped. A child whose end cannot be learnt (waitpid fails) keeps
// exitCode -1 and says why in startError.
RunResult runBlocking(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                      const SpawnOptions& options = {});

}  // namespace qirvo::platform
