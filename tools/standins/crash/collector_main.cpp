// qirvo-standin-crash-collector [--key K] [--project P] [--dsn-file FILE] [--journal FILE]
//                               [--exit-with-parent PID]
// The crash-report collector as a process: it answers the service's envelope
// ingestion endpoint on a loopback port until SIGINT or SIGTERM. Once it
// listens it prints the DSN a client sends to and, with --dsn-file, writes it
// to that file (renamed into place, so a reader never sees half of it). With
// --journal every envelope it received is appended as one JSON line: the
// project, the auth header, the status it was answered with, the envelope's
// header and its items (each header with its payload, as JSON when it is).
// With --exit-with-parent it also ends when its parent, that process, does.
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "tools/standins/crash/crash_collector.h"

namespace {

using qirvo::standins::CollectedEnvelope;
using qirvo::standins::ScenarioJson;

int usage(const std::string& why) {
  std::cerr << "qirvo-standin-crash-collector: " << why
            << "\nusage: qirvo-standin-crash-collector [--key K] [--project P] [--dsn-file FILE] [--journal FILE] "
               "[--exit-with-parent PID]\n";
  return 2;
}

// One received request as a journal line: the envelope split into its items,
// or, when it is no envelope, why not.
ScenarioJson toJson(const qirvo::standins::JournalEntry& entry) {
  const std::string& path = entry.request.path;  // "/api/<project>/envelope/"
  const std::string project = path.rfind("/api/", 0) == 0 ? path.substr(5, path.find('/', 5) - 5) : std::string();
  ScenarioJson line{{"project", project}, {"auth", entry.request.header("x-sentry-auth")}, {"status", entry.status}};
  CollectedEnvelope envelope;
  try {
    envelope = qirvo::standins::parseEnvelope(entry.request.body);
  } catch (const std::invalid_argument& e) {
    line["error"] = e.what();
    return line;
  }
  ScenarioJson items = ScenarioJson::array();
  for (const auto& item : envelope.items) {
    const ScenarioJson parsed = item.json();
    // Payloads may be binary (attachments): the line stays valid JSON.
    const ScenarioJson payload =
        parsed.is_discarded()
            ? ScenarioJson::parse(ScenarioJson(item.payload).dump(-1, ' ', false, ScenarioJson::error_handler_t::replace))
            : parsed;
    items.push_back({{"header", item.header}, {"payload", payload}});
  }
  line["header"] = envelope.header;
  line["items"] = items;
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qirvo::standins;
  std::string key = "0123456789abcdef", project = "2";
  std::filesystem::path dsnFile, journalFile;
  pid_t parent = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--key") {
      key = value;
    } else if (arg == "--project") {
      project = value;
    } else if (arg == "--dsn-file") {
      dsnFile = value;
    } else if (arg == "--journal") {
      journalFile = value;
    } else if (arg == "--exit-with-parent") {
      parent = static_cast<pid_t>(std::strtol(value.c_str(), nullptr, 10));
      if (parent <= 0) return usage("not a process id: " + value);
    } else {
      return usage("unknown option " + arg);
    }
  }

  // The signals are taken by sigtimedwait below, never by a handler.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // The parent's end arrives as SIGTERM; one that ended before this was set is seen here.
  if (parent != 0 && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)) return 0;
  try {
    CrashCollector collector;
    std::ofstream journal;
    if (!journalFile.empty()) {
      journal.open(journalFile, std::ios::app);
      if (!journal) throw std::runtime_error("cannot write " + journalFile.string());
    }
    const std::string dsn = collector.dsn(key, project);
    if (!dsnFile.empty()) {
      const auto partial = dsnFile.string() + ".partial";
      std::ofstream(partial) << dsn << '\n';
      std::filesystem::rename(partial, dsnFile);
    }
    std::cout << "stand-in crash collector listening; DSN " << dsn << std::endl;
    size_t written = 0;
    for (;;) {
      collector.waitForEnvelopes(written + 1, std::chrono::milliseconds(100));
      const auto received = collector.backend().journalFor(CrashCollector::kRouteName);
      for (; written < received.size(); ++written) {
        const ScenarioJson line = toJson(received[written]);
        std::cout << "envelope " << written + 1 << " for project " << line["project"].get<std::string>() << ": "
                  << (line.contains("error") ? line["error"].get<std::string>()
                                             : std::to_string(line["items"].size()) + " items")
                  << std::endl;
        if (journal.is_open()) journal << line.dump() << '\n' << std::flush;
      }
      const timespec now{0, 0};
      if (sigtimedwait(&stop, nullptr, &now) > 0) break;
    }
  } catch (const std::exception& e) {
    std::cerr << "qirvo-standin-crash-collector: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
