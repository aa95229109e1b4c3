// qirvo-standin-backend --scenario FILE [--address A] [--port N] [--journal FILE] [--url-file FILE]
//                       [--certificate PEM --key PEM] [--exit-with-parent PID]
// Serves the scenario (over HTTPS with the certificate chain and key) until
// SIGINT or SIGTERM. Once it listens it prints its address on stdout and, with
// --url-file, writes it to that file (renamed into place, so a reader never
// sees half of it). With --exit-with-parent it also ends when its parent, that
// process, does (a script that execs the program it serves).
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "tools/standins/http/backend_standin.h"

namespace {

int usage(const std::string& why) {
  std::cerr << "qirvo-standin-backend: " << why
            << "\nusage: qirvo-standin-backend --scenario FILE [--address A] [--port N] [--journal FILE] "
               "[--url-file FILE] [--certificate PEM --key PEM] [--exit-with-parent PID]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qirvo::standins;
  std::filesystem::path scenarioFile, urlFile;
  pid_t parent = 0;
  BackendStandIn::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--scenario") {
      scenarioFile = value;
    } else if (arg == "--address") {
      options.server.address = value;
    } else if (arg == "--port") {
      char* end = nullptr;
      const long port = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return usage("not a port: " + value);
      options.server.port = static_cast<uint16_t>(port);
    } else if (arg == "--journal") {
      options.journalFile = value;
    } else if (arg == "--url-file") {
      urlFile = value;
    } else if (arg == "--exit-with-parent") {
      parent = static_cast<pid_t>(std::strtol(value.c_str(), nullptr, 10));
      if (parent <= 0) return usage("not a process id: " + value);
    } else if (arg == "--certificate") {
      options.server.certificatePem = value;
    } else if (arg == "--key") {
      options.server.privateKeyPem = value;
    } else {
      return usage("unknown option " + arg);
    }
  }
  if (scenarioFile.empty()) return usage("--scenario is needed");

  // The signals are taken by sigwait below, never by a handler.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // The parent's end arrives as SIGTERM; one that ended before this was set is seen here.
  if (parent != 0 && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)) return 0;
  try {
    BackendStandIn backend(loadScenarioFile(scenarioFile), options);
    const std::string url = backend.url("");
    if (!urlFile.empty()) {
      const auto partial = urlFile.string() + ".partial";
      std::ofstream(partial) << url << '\n';
      std::filesystem::rename(partial, urlFile);
    }
    std::cout << "stand-in backend listening on " << url << std::endl;
    int signal = 0;
    sigwait(&stop, &signal);
  } catch (const std::exception& e) {
    std::cerr << "qirvo-standin-backend: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
