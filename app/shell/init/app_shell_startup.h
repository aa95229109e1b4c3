#pragma once
// The root shell's start-up work, hosted by the root view: once when the root
// is built it reads the start-up services, runs the health check, opens the
// runtime crash dialog for every new crash record, runs the initializer after
// the first frame and keeps an hourly subscription refresh going; disposing it
// stops all of that and starts the application's exit.
//
//   AppShellStartup startup(container);   // the container's timers
//   startup.startupWork();
//   ...
//   startup.dispose();                    // when the root view goes
//
// The first frame comes from the UI's post-frame hook (uiFrameSchedulerProvider),
// which renders a frame for a paused window too, so the start-up never waits
// for a window that is not drawing.
#include <QCoroTask>

#include <chrono>
#include <memory>

#include "app/state/provider/provider.h"

namespace qirvo::async {
class Timer;
class TimerFactory;
}  // namespace qirvo::async
namespace qirvo::core {
class AppController;
}

namespace qirvo::shell {

inline constexpr std::chrono::milliseconds kHourlyRefresh{3'600'000};

class AppShellStartup {
 public:
  // timers: the hourly refresh's; the container's when none.
  explicit AppShellStartup(state::ProviderContainer& container, std::shared_ptr<async::TimerFactory> timers = nullptr);
  ~AppShellStartup();
  AppShellStartup(const AppShellStartup&) = delete;
  AppShellStartup& operator=(const AppShellStartup&) = delete;

  void startupWork();
  // While mounted and with a navigator context: AppInitializer.run on it.
  QCoro::Task<void> runInitializerAfterFirstFrame();
  // One-shot; re-armed once the refresh it started has ended.
  void scheduleHourlyRefresh();
  // Timer and crash subscription gone, AppController.exit started, not awaited.
  void dispose();

  bool mounted() const;
  bool refreshArmed() const;

 private:
  struct State;
  static QCoro::Task<void> runInitializer(std::shared_ptr<State> state);
  static QCoro::Task<void> hourlyRefresh(std::shared_ptr<State> state);
  static void arm(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace qirvo::shell
