#include "app/platform/spawn.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace qirvo::platform {

void resetSignalsInChild() noexcept {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    sigaction(sig, &dfl, nullptr);  // fails harmlessly for the few signals that cannot be set
  }
#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__aarch64__))
  // glibc's sigaction refuses its internal signals (32 up to SIGRTMIN), yet a parent
  // started through posix_spawn (make, for one) has them ignored, and the ignore would
  // pass on through exec. The kernel call resets them.
  struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
  } kdfl{SIG_DFL, 0, nullptr, 0};
  for (int sig = 32; sig < SIGRTMIN; ++sig) syscall(SYS_rt_sigaction, sig, &kdfl, nullptr, sizeof kdfl.mask);
#endif
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

namespace {

struct SpawnAttr {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnAttr() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnAttr() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

std::vector<char*> cStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// glibc leaves its internal signals (32 up to SIGRTMIN) out of sigfillset, and its
// posix_spawn sets them to SIG_IGN in the child, an ignore that survives exec. They
// go into the default set by hand so the child starts with them at default too.
void addLibcInternalSignals(sigset_t& set) {
#ifdef __GLIBC__
  constexpr unsigned wordBits = 8 * sizeof(set.__val[0]);
  for (int sig = 32; sig < SIGRTMIN; ++sig) {
    const unsigned bit = static_cast<unsigned>(sig - 1);
    set.__val[bit / wordBits] |= 1UL << (bit % wordBits);
  }
#else
  (void)set;
#endif
}

// pipes: -1 where the option's path applies instead.
pid_t spawnWith(const std::vector<std::string>& argv, const SpawnOptions& o, int outPipe, int errPipe) {
  if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "empty command");
  SpawnAttr sa;
  sigset_t all, none;
  sigfillset(&all);
  addLibcInternalSignals(all);
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (o.newProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&sa.attr, 0);
  }
  posix_spawnattr_setflags(&sa.attr, flags);
  posix_spawnattr_setsigdefault(&sa.attr, &all);
  posix_spawnattr_setsigmask(&sa.attr, &none);

  posix_spawn_file_actions_addopen(&sa.actions, 0, o.stdinPath.c_str(), O_RDONLY, 0);
  if (outPipe >= 0) posix_spawn_file_actions_adddup2(&sa.actions, outPipe, 1);
  else if (!o.stdoutPath.empty())
    posix_spawn_file_actions_addopen(&sa.actions, 1, o.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (errPipe >= 0) posix_spawn_file_actions_adddup2(&sa.actions, errPipe, 2);
  else if (!o.stderrPath.empty())
    posix_spawn_file_actions_addopen(&sa.actions, 2, o.stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (!o.workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&sa.actions, o.workingDirectory.c_str());

  auto args = cStrings(argv);
  std::vector<char*> envp;
  if (o.environment) envp = cStrings(*o.environment);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &sa.actions, &sa.attr, args.data(),
                        o.environment ? envp.data() : environ);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + argv[0]);
  return pid;
}

}  // namespace

pid_t spawnChild(const std::vector<std::string>& argv, const SpawnOptions& options) {
  return spawnWith(argv, options, -1, -1);
}

RunResult runBlocking(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                      const SpawnOptions& options) {
  RunResult r;
  int outp[2], errp[2];
  if (pipe2(outp, O_CLOEXEC) != 0) {
    r.startError = std::strerror(errno);
    return r;
  }
  if (pipe2(errp, O_CLOEXEC) != 0) {
    r.startError = std::strerror(errno);
    close(outp[0]);
    close(outp[1]);
    return r;
  }
  pid_t pid = -1;
  try {
    pid = spawnWith(argv, options, outp[1], errp[1]);
  } catch (const std::system_error& e) {
    r.startError = e.what();
  }
  close(outp[1]);
  close(errp[1]);
  if (pid < 0) {
    close(outp[0]);
    close(errp[0]);
    return r;
  }
  r.started = true;

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  bool* cut[2] = {&r.outTruncated, &r.errTruncated};
  int open = 2;
  char buf[4096];
  int status = 0;
  bool reaped = false;
  bool statusKnown = false;
  // Reads what is ready; false once both pipes are closed.
  auto pump = [&](int waitMs) {
    if (open == 0) {
      if (waitMs > 0) usleep(static_cast<useconds_t>(waitMs) * 1000);
      return false;
    }
    int n = poll(fds, 2, waitMs);
    if (n <= 0) return true;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        const std::size_t room = options.captureLimit - std::min(options.captureLimit, sinks[i]->size());
        const std::size_t keep = std::min(room, static_cast<std::size_t>(got));
        sinks[i]->append(buf, keep);
        if (keep < static_cast<std::size_t>(got)) *cut[i] = true;
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
    return open > 0;
  };
  int waitError = 0;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timedOut = true;
      break;
    }
    // Short waits, so that a child that exited while something it started still
    // holds its output open is seen as finished, not as hanging.
    pump(static_cast<int>(std::min<long>(left.count(), open > 0 ? 20 : 1)));
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w < 0 && errno == EINTR) continue;
    if (w == pid || w < 0) {
      reaped = true;
      statusKnown = w == pid;
      if (w < 0) waitError = errno;
      while (pump(0)) {
        if (!(fds[0].revents | fds[1].revents)) break;  // nothing more is ready
      }
      break;
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  if (!reaped) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (r.timedOut) {
    r.signal = SIGKILL;
  } else if (statusKnown) {
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  } else {
    // Someone else reaped it (or SIGCHLD is ignored): how it ended is unknown.
    r.startError = "cannot learn how " + argv[0] + " ended: " + std::strerror(waitError);
  }
  for (int i = 0; i < 2; ++i) {
    if (!*cut[i]) continue;
    const std::string line = "[SPAWN] " + argv[0] + " wrote more than " + std::to_string(options.captureLimit) +
                             " bytes to " + (i == 0 ? "stdout" : "stderr") + "; the rest was dropped";
    if (options.log) options.log(line);
    else std::fprintf(stderr, "%s\n", line.c_str());
  }
  return r;
}

}  // namespace qirvo::platform
