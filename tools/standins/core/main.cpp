// QirvoVPNCore stand-in: speaks the core's stdio JSON-line protocol for the tests
// and for `make run`. Configured only through inherited environment variables:
//   QIRVO_STANDIN_SCENARIO  JSON scenario (start mode, per-method overrides, data)
//   QIRVO_STANDIN_JOURNAL   JSONL journal of every line received and written
//   QIRVO_STANDIN_CONTROL   Unix socket path for live commands from a test
//   QIRVO_TOOL_ROOT         root of the macOS tools emulator (networksetup)
// The scenario format and the control commands are described in README.md here.
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <iostream>

#include "tools/standins/core/core_server.h"
#include "tools/standins/core/journal.h"
#include "tools/standins/core/safety_guards.h"
#include "tools/standins/core/scenario.h"

namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

int main() {
  using namespace qirvo::standin;
  // The app may run a root-owned set-user-ID core for TUN; a stand-in must never be that.
  if (auto refusal = setUidRefusal(::getuid(), ::geteuid())) {
    std::cerr << *refusal << std::endl;
    return kSetUidExitCode;
  }
  Scenario scenario;
  try {
    scenario = parseScenario(env("QIRVO_STANDIN_SCENARIO"));
  } catch (const std::exception& e) {
    std::cerr << "[STANDIN] invalid scenario: " << e.what() << std::endl;
    return 2;
  }
  Journal journal(env("QIRVO_STANDIN_JOURNAL"));
  if (!journal.ok()) {
    std::cerr << "[STANDIN] cannot open the journal" << std::endl;
    return 2;
  }
  CoreServer server(std::move(scenario), journal, env("QIRVO_STANDIN_CONTROL"));
  return server.run();
}
