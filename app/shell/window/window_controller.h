#pragma once
// The process's main-window and single-instance controller. The start-up context
// creates one per context; only the interactive start sets it up and shows the
// window. There is no teardown: the process ends through exitProcess().
#include <QCoroTask>

#include <functional>
#include <memory>

#include "app/shell/startup/single_instance.h"
#include "app/platform/window_manager.h"
#include "app/state/models/config.h"

namespace qirvo::shell {

class RenderController;

inline constexpr double kMinimumWindowWidth = 380;
inline constexpr double kMinimumWindowHeight = 400;

// Ends the process with a code; the default flushes the logs and exits.
using ProcessExit = std::function<void(int code)>;
[[noreturn]] void flushLogsAndExit(int code);
// Run by flushLogsAndExit before the logs are flushed: the start-up code
// registers the release of what it holds for the process (once, at start).
void setBeforeProcessExit(void (*release)());

class WindowController {
 public:
  WindowController(std::shared_ptr<SingleInstanceServer> server, std::shared_ptr<RenderController> renderController,
                   std::shared_ptr<platform::WindowManager> windowManager, ProcessExit exit = flushLogsAndExit);

  // Once per process: the single-instance server (the process ends with 0 when it
  // does not own the port), then the window at the stored size; the stored
  // position is not applied. The window is not shown.
  QCoro::Task<void> setup(state::WindowProps props);
  QCoro::Task<void> show();
  QCoro::Task<void> hideToTray();
  // Flushes the logs and ends the process with exit code 0.
  void exitProcess();

  bool windowReady() const { return windowReady_; }
  bool serverStarted() const { return serverStarted_; }
  SingleInstanceServer& singleInstanceServer() { return *server_; }
  const std::shared_ptr<RenderController>& renderController() const { return renderController_; }
  platform::WindowManager& windowManager() { return *windowManager_; }

 private:
  std::shared_ptr<SingleInstanceServer> server_;
  std::shared_ptr<RenderController> renderController_;
  std::shared_ptr<platform::WindowManager> windowManager_;
  ProcessExit exit_;
  bool windowReady_ = false;
  bool serverStarted_ = false;
  bool settingUp_ = false;
};

}  // namespace qirvo::shell
