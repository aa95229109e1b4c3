// The process exits while a request is still in flight: the library's exit hook
// cancels it and the process ends cleanly. Each case runs in a child of its own,
// so that the library is loaded, used and torn down there as in the app; this
// program's own process never loads it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "tests/httplib/support/corvel_library.h"

namespace qirvo::test {
namespace {

// A loopback listener that never accepts: a connection completes in its
// backlog and then waits for an answer that never comes.
int listenOnLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) return -1;
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

enum class InFlight { syncCall, asyncCall };

// The library's free, for answers that come back while the process exits
// (when this program's own statics may already be gone).
void (*gFreeString)(char*) = nullptr;

// The child: one request that has ended (so whatever a finished request leaves
// behind in the library exists before the exit), then one that hangs, then exit.
[[noreturn]] void exitWithARequestInFlight(InFlight kind) {
  int hangPort = 0, closedPort = 0;
  const int hang = listenOnLoopback(hangPort);
  const int closed = listenOnLoopback(closedPort);
  if (hang < 0 || closed < 0) _exit(10);
  close(closed);  // refused from now on

  CorvelLibrary& lib = CorvelLibrary::testing();
  gFreeString = lib.free_string;
  const corvel::Json ended = lib.requestJson({{"url", "http://127.0.0.1:" + std::to_string(closedPort) + "/"}});
  if (ended.value("statusCode", 0) != -1) _exit(11);

  const std::string sealed = lib.seal(corvel::Json({{"url", "http://127.0.0.1:" + std::to_string(hangPort) + "/"},
                                                    {"timeout", 600}})
                                          .dump());
  if (kind == InFlight::syncCall) {
    // What comes back during the exit is not looked at: only the library's own
    // teardown is under test.
    std::thread([sync = lib.request_sync, sealed] {
      gFreeString(sync(sealed.c_str()));
      for (;;) pause();
    }).detach();
  } else {
    lib.request_async([](char* answer) { gFreeString(answer); }, sealed.c_str());
  }
  // The request is on the wire once its connection waits in the backlog.
  pollfd p{hang, POLLIN, 0};
  if (poll(&p, 1, 30'000) != 1) _exit(12);
  std::exit(0);
}

TEST(LibraryExit, ARequestInFlightIsCancelledAndTheProcessEndsCleanly) {
  for (const InFlight kind : {InFlight::syncCall, InFlight::asyncCall}) {
    const char* name = kind == InFlight::syncCall ? "sync" : "async";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) exitWithARequestInFlight(kind);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << name << ": ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << name;
  }
}

}  // namespace
}  // namespace qirvo::test
