#pragma once
// The stand-in core run the way the app runs its core: a StdioProcessCore
// child process with a journal of every line, for tests and benchmarks of the
// code above the core client. The transport keeps the system's timers; the
// code under test may run on fake ones.
//
//   test::StandinCoreHarness core({.listeners = true});
//   core.start(*appState);                 // ready, coreStatus connected
//   ... core.client() ...
//   core.journalInMethods() == {"getIsInit", "startListener", ...}
#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/events/core_event_dispatcher.h"
#include "app/core/process/stdio_process_core.h"
#include "app/shell/crash/crash_event_reporter.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/startup/app_path.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/state/async/timer_factory.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_container.h"
#include "tests/support/async_probe.h"
#include "tests/support/temp_dir.h"

namespace qirvo::test {

class StandinCoreHarness {
 public:
  struct Options {
    std::string scenario;    // QIRVO_STANDIN_SCENARIO; empty: normal service
    bool listeners = false;  // QIRVO_STANDIN_LISTENERS=1
  };

  StandinCoreHarness() : StandinCoreHarness(Options{}) {}
  explicit StandinCoreHarness(Options options) : options_(std::move(options)) {
    shell::CrashManagerOptions o;
    o.crashLogDirectory = QString::fromStdString((dir_ / "logs").string());
    o.installHooks = false;
    o.reporter = reporter_;
    crash_ = std::make_unique<shell::CrashManager>(o);
    dispatcher_ = std::make_unique<core::CoreEventDispatcher>(*crash_, debouncer_, timers_.clock());
    appPath_ = std::make_unique<shell::AppPath>(QString::fromLocal8Bit(qgetenv("QIRVO_BIN_DIR")),
                                               QString::fromStdString(dir_.str()));
  }
  ~StandinCoreHarness() {
    if (core_) {
      auto p = startProbe(core_->shutdownWithBudget());
      spinUntil([&] { return p.done(); });
    }
  }
  StandinCoreHarness(const StandinCoreHarness&) = delete;
  StandinCoreHarness& operator=(const StandinCoreHarness&) = delete;

  // Starts the child and waits until it is ready; marks the core connected
  // and start-up finished in the container's runtime state.
  bool start(state::ProviderContainer& appState) {
    setEnv("QIRVO_STANDIN_JOURNAL", (dir_ / "journal.jsonl").string());
    setEnv("QIRVO_STANDIN_SCENARIO", options_.scenario);
    setEnv("QIRVO_STANDIN_LISTENERS", options_.listeners ? "1" : "");
    core::StdioCoreDeps deps;
    deps.crashManager = crash_.get();
    deps.dispatcher = dispatcher_.get();
    deps.appPath = appPath_.get();
    deps.readAppState = [&appState] { return appState.read(state::runtimeAppStateProvider); };
    deps.timers = &timers_;
    deps.crashReporter = reporter_;
    core_ = std::make_unique<core::StdioProcessCore>(std::move(deps));
    auto p = startProbe(core_->start());
    const bool started = spinUntil([&] { return p.done(); }, std::chrono::seconds(10)) && core_->isReady();
    for (const char* name : {"QIRVO_STANDIN_JOURNAL", "QIRVO_STANDIN_SCENARIO", "QIRVO_STANDIN_LISTENERS"})
      qunsetenv(name);
    if (!started) return false;
    auto runtime = appState.readNotifier(state::runtimeAppStateProvider);
    runtime->setCoreStatus(state::CoreStatus::connected);
    runtime->setIsInit(true);
    return true;
  }

  core::StdioProcessCore& client() { return *core_; }
  core::CoreEventDispatcher& dispatcher() { return *dispatcher_; }
  shell::CrashManager& crashManager() { return *crash_; }
  shell::AppPath& appPath() { return *appPath_; }
  const TempDir& dir() const { return dir_; }

  // The journal's entries, in order.
  std::vector<nlohmann::json> journal() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(readFile(dir_ / "journal.jsonl"));
    for (std::string line; std::getline(in, line);) {
      nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
      if (e.is_object()) out.push_back(std::move(e));
    }
    return out;
  }
  // The methods of the requests the stand-in read, in order.
  std::vector<std::string> journalInMethods() const {
    std::vector<std::string> methods;
    for (const auto& e : journal())
      if (e.value("dir", "") == "in") methods.push_back(e.value("method", ""));
    return methods;
  }
  // The data of the requests of one method, in order.
  std::vector<nlohmann::json> journalInData(const std::string& method) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : journal()) {
      if (e.value("dir", "") != "in" || e.value("method", "") != method) continue;
      const auto line = nlohmann::json::parse(e.value("line", ""), nullptr, false);
      if (line.is_object()) out.push_back(line.value("data", nlohmann::json()));
    }
    return out;
  }
  // Whether some line the stand-in wrote on stdout contains the text.
  bool wroteOut(const std::string& part) const {
    for (const auto& e : journal())
      if (e.value("dir", "") == "out" && e.value("line", "").find(part) != std::string::npos) return true;
    return false;
  }

 private:
  static void setEnv(const char* name, const std::string& value) {
    if (value.empty())
      qunsetenv(name);
    else
      qputenv(name, QByteArray::fromStdString(value));
  }

  Options options_;
  TempDir dir_{"standin-core"};
  async::SystemTimerFactory timers_;
  std::shared_ptr<shell::RecordingCrashEventReporter> reporter_ = std::make_shared<shell::RecordingCrashEventReporter>();
  std::unique_ptr<shell::CrashManager> crash_;
  shell::Debouncer debouncer_{timers_};
  std::unique_ptr<core::CoreEventDispatcher> dispatcher_;
  std::unique_ptr<shell::AppPath> appPath_;
  std::unique_ptr<core::StdioProcessCore> core_;
};

}  // namespace qirvo::test
