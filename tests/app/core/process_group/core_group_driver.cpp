// The app's core start as a process of its own, for the process-group test:
// it starts the stand-in core as the app does, says "core PID" and "ready",
// and on SIGINT (handled on the event loop, as the host handles a termination
// signal) asks the core whether it is still there, tells whether a core crash
// was recorded, then stops the core in order and prints the core's journal
// notes ("note TEXT"), one line each.
#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_container.h"
#include "tests/support/standin_core_harness.h"

namespace {

using namespace qirvo;
using namespace std::chrono_literals;

int wakeWrite = -1;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

QCoro::Task<> onInterrupt(test::StandinCoreHarness& core) {
  const std::optional<bool> answer = co_await core.client().getIsInitWithin(2s);
  say(answer ? "core answered" : "core lost");
  // A lost core's end is handled (and a crash recorded) once its exit is seen.
  if (!answer) test::spinUntil([&] { return core.client().linkLost(); }, 5s);
  say(core.crashManager().readPendingCrash() ? "crash recorded" : "no crash record");
  co_await core.client().shutdownWithBudget();
  for (const auto& e : core.journal())
    if (e.value("dir", "") == "note") say("note " + e.value("line", ""));
  QCoreApplication::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return 2;
  wakeWrite = wake[1];
  struct sigaction onSigint {};
  onSigint.sa_handler = [](int) { [[maybe_unused]] auto n = ::write(wakeWrite, "i", 1); };
  sigemptyset(&onSigint.sa_mask);
  sigaction(SIGINT, &onSigint, nullptr);

  state::ProviderContainer appState{std::vector<state::Override>{state::runtimeAppStateProvider.overrideWith(
      [] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); })}};
  test::StandinCoreHarness core;
  if (!core.start(appState)) {
    say("core failed");
    return 3;
  }
  say("core " + std::to_string(core.client().processId().value_or(-1)));
  QSocketNotifier interrupts(wake[0], QSocketNotifier::Read);
  QObject::connect(&interrupts, &QSocketNotifier::activated, [&] {
    interrupts.setEnabled(false);
    onInterrupt(core);
  });
  say("ready");
  return app.exec();
}
