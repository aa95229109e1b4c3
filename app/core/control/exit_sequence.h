#pragma once
// The exit: one sequence for every orderly way out. Five cleanup steps, each
// logged under EXIT and allowed to fail on its own, all under one 3 s watchdog
// that kills the core and ends the process when a step hangs. The watchdog
// runs on the container's timers (containerTimersProvider).
#include <QCoroTask>

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/lifetime_token.h"
#include "app/shell/window/system.h"

namespace qirvo::async {
class Timer;
}
namespace qirvo::state {
class ProviderContainer;
}

namespace qirvo::core {

class CoreController;
class CoreExecutor;

class ExitSequence {
 public:
  struct Dependencies {
    std::function<shell::System()> system;
    CoreExecutor* executor = nullptr;
    // The "stop system proxy" step: clears the machine's proxy settings.
    std::function<QCoro::Task<std::optional<bool>>()> stopSystemProxy;
  };

  static constexpr std::chrono::milliseconds kWatchdog{3000};

  ExitSequence(state::ProviderContainer& container, Dependencies deps);
  ~ExitSequence();
  ExitSequence(const ExitSequence&) = delete;
  ExitSequence& operator=(const ExitSequence&) = delete;

  // Once however often it is asked: the user-disconnected flag, the watchdog,
  // the five cleanup steps, the summary, System.quit. Without a window
  // controller it returns after the cleanup.
  QCoro::Task<> run();
  // Runs one step; a failure is logged with its stack and its name appended
  // to `failed`. Never throws.
  static QCoro::Task<> runCleanupStep(std::vector<QString>& failed, std::function<QCoro::Task<void>()> action,
                                      QString name, std::optional<QString> label);
  // What the watchdog does when it fires: the core killed, the quit started.
  void watchdogFired();

  bool started() const { return started_; }

 private:
  shell::System system() const { return deps_.system ? deps_.system() : shell::System{}; }
  QCoro::Task<> runSteps(std::vector<QString>& failed);
  QCoro::Task<> destroyCore(std::shared_ptr<CoreController> controller);

  state::ProviderContainer& container_;
  Dependencies deps_;
  bool started_ = false;
  std::unique_ptr<async::Timer> watchdog_;
  LifetimeAnchor<ExitSequence> lifetime_{*this};
};

// SIGKILL to the started core process, then to every tracked one that has not
// exited; neither waits for the process to end.
void forceKillCore(CoreController& controller);

}  // namespace qirvo::core
