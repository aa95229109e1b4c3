#include "app/platform/spawn.h"

#include "app/platform/child_process.h"

#include "tests/support/temp_dir.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using qirvo::platform::runBlocking;
using qirvo::platform::spawnChild;

namespace {

std::string statusField(const std::string& status, const std::string& name) {
  std::istringstream in(status);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  return "<missing>";
}

// The kernel's sigaction, for signals glibc's own sigaction will not touch.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};

// A parent that ignores SIGPIPE and libc's internal signal 32 (as after a start
// through posix_spawn, e.g. by make), blocks SIGTERM and SIGHUP and has a handler for
// SIGUSR1; restored when the test ends.
class HostileSignalState {
 public:
  HostileSignalState() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &oldPipe_);
    struct sigaction handler {};
    handler.sa_handler = [](int) {};
    sigaction(SIGUSR1, &handler, &oldUsr1_);
    KernelSigaction kign{SIG_IGN, 0, nullptr, 0};
    syscall(SYS_rt_sigaction, 32, &kign, &old32_, sizeof kign.mask);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &block, &oldMask_);
  }
  ~HostileSignalState() {
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
    syscall(SYS_rt_sigaction, 32, &old32_, nullptr, sizeof old32_.mask);
    sigaction(SIGUSR1, &oldUsr1_, nullptr);
    sigaction(SIGPIPE, &oldPipe_, nullptr);
  }

 private:
  struct sigaction oldPipe_ {};
  struct sigaction oldUsr1_ {};
  KernelSigaction old32_{};
  sigset_t oldMask_{};
};

}  // namespace

TEST(SpawnTest, ChildStartsWithDefaultDispositionsAndAnEmptyMask) {
  HostileSignalState hostile;
  // Through runBlocking ...
  auto r = runBlocking({"cat", "/proc/self/status"}, 5s);
  ASSERT_TRUE(r.started) << r.startError;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(statusField(r.out, "SigIgn"), "0000000000000000");
  EXPECT_EQ(statusField(r.out, "SigBlk"), "0000000000000000");
  EXPECT_EQ(statusField(r.out, "SigCgt"), "0000000000000000");

  // ... and through spawnChild with output to a file.
  qirvo::test::TempDir dir;
  const std::string out = (dir / "status").string();
  qirvo::platform::SpawnOptions options;
  options.stdoutPath = out;
  const pid_t pid = spawnChild({"cat", "/proc/self/status"}, options);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::string text = qirvo::test::readFile(out);
  EXPECT_EQ(statusField(text, "SigIgn"), "0000000000000000");
  EXPECT_EQ(statusField(text, "SigBlk"), "0000000000000000");

  // ... and through QProcess with prepareChildProcess.
  QProcess p;
  qirvo::platform::prepareChildProcess(p);
  p.start("cat", {"/proc/self/status"});
  ASSERT_TRUE(p.waitForFinished(5000));
  const std::string viaQProcess = p.readAllStandardOutput().toStdString();
  EXPECT_EQ(statusField(viaQProcess, "SigIgn"), "0000000000000000");
  EXPECT_EQ(statusField(viaQProcess, "SigBlk"), "0000000000000000");
}

TEST(SpawnTest, RunBlockingCapturesOutputAndExitStatus) {
  auto r = runBlocking({"sh", "-c", "echo out; echo err >&2; exit 3"}, 5s);
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");

  qirvo::platform::SpawnOptions options;
  options.environment = std::vector<std::string>{"QIRVO_PROBE=42"};
  options.workingDirectory = "/";
  auto env = runBlocking({"/bin/sh", "-c", "printf '%s %s' \"$QIRVO_PROBE\" \"$(pwd)\""}, 5s, options);
  EXPECT_EQ(env.out, "42 /");

  auto missing = runBlocking({"qirvo-no-such-program"}, 5s);
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.startError.empty());
  EXPECT_THROW(spawnChild({"qirvo-no-such-program"}), std::system_error);
}

TEST(SpawnTest, RunBlockingKillsAndReapsAChildPastItsDeadline) {
  const auto start = std::chrono::steady_clock::now();
  auto r = runBlocking({"sleep", "30"}, 100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_TRUE(r.started);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.signal, SIGKILL);
  // Reaped: this process has no child left, not even a zombie.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// A child that exits while a process it started still holds its output open has
// finished: it is not reported as hanging and killed at the deadline.
TEST(SpawnTest, RunBlockingEndsWhenTheChildExitsEvenIfItsOutputStaysOpen) {
  auto r = runBlocking({"sh", "-c", "sleep 5 & echo hi; exit 0"}, 3s);
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out, "hi\n");
}

// With SIGCHLD ignored the kernel reaps the child itself and waitpid fails: how
// the child ended is unknown, which is no success.
TEST(SpawnTest, RunBlockingWhoseWaitFailsReportsNoExitCode) {
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
  auto r = runBlocking({"sh", "-c", "echo out; exit 0"}, 5s);
  sigaction(SIGCHLD, &old, nullptr);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_EQ(r.signal, 0);
  EXPECT_NE(r.startError.find("cannot learn how sh ended"), std::string::npos) << r.startError;
  EXPECT_EQ(r.out, "out\n");
}

// Each stream keeps at most the capture limit; the child still runs to its end
// (the rest is read and dropped) and the cut is logged once per stream.
TEST(SpawnTest, RunBlockingCapsEachStreamAtTheCaptureLimit) {
  struct Row {
    const char* name;
    std::size_t limit;
    std::size_t outBytes;
    std::size_t errBytes;
  };
  const std::size_t mib = qirvo::platform::SpawnOptions::kDefaultCaptureLimit;
  for (const Row& row : {Row{"both at the limit", 100, 100, 100}, Row{"stdout one past", 100, 101, 0},
                         Row{"stderr one past", 100, 0, 101}, Row{"the default, three times over", mib, 3 * mib, 0}}) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> logged;
    qirvo::platform::SpawnOptions options;
    options.captureLimit = row.limit;
    options.log = [&logged](const std::string& line) { logged.push_back(line); };
    const std::string script = "head -c " + std::to_string(row.outBytes) + " /dev/zero; head -c " +
                               std::to_string(row.errBytes) + " /dev/zero >&2; exit 4";
    auto r = runBlocking({"sh", "-c", script}, 20s, options);
    ASSERT_TRUE(r.started) << r.startError;
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.out.size(), std::min(row.limit, row.outBytes));
    EXPECT_EQ(r.err.size(), std::min(row.limit, row.errBytes));
    EXPECT_EQ(r.outTruncated, row.outBytes > row.limit);
    EXPECT_EQ(r.errTruncated, row.errBytes > row.limit);
    std::vector<std::string> expected;
    for (const auto& [bytes, stream] : {std::pair{row.outBytes, "stdout"}, std::pair{row.errBytes, "stderr"}})
      if (bytes > row.limit)
        expected.push_back("[SPAWN] sh wrote more than " + std::to_string(row.limit) + " bytes to " + stream +
                           "; the rest was dropped");
    EXPECT_EQ(logged, expected);
  }
  // Without a setting a stream keeps the default.
  auto r = runBlocking({"sh", "-c", "head -c " + std::to_string(2 * mib) + " /dev/zero"}, 20s);
  EXPECT_EQ(r.out.size(), mib);
}
