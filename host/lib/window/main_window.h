#pragma once
// The application's one main window: the start-up sequence (diagnostics,
// preflight, then the engine or the startup error view) and the
// hidden-at-launch behaviour.
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

#include "host/lib/channels/login_item.h"
#include "host/lib/host_log.h"
#include "host/lib/plugins/window_plugins.h"
#include "host/lib/startup/macos_startup_diagnostics.h"
#include "host/lib/window/engine_view_controller.h"

namespace qirvo::host {

class MacOSStartupErrorViewController;

struct MainWindowOptions {
  std::function<MacOSStartupDiagnostics()> collectDiagnostics;  // empty: MacOSStartupDiagnostics::collect
  HostLogSink log;                                              // empty: defaultHostLogSink()
  std::shared_ptr<LoginItemFacility> loginItem;                 // empty: the XDG autostart entry
  // The application's entry point, given the engine view and what the host opened.
  std::function<void(EngineViewController&, const MacOSStartupDiagnostics&)> entryPoint;  // empty: the app's
  // Opens the secure-store channel on the engine's messenger (the persistence layer's).
  std::function<void(HostChannels&)> openSecureStorageChannel;
  std::function<void()> quit;  // the error view's quit: the application's termination
  // How a start-up that ended by a recorded error ends the process (code 1);
  // empty: the logs are flushed and the process exits.
  std::function<void(int code)> exit;
};

class MainWindow final : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(MainWindowOptions options = {}, QWidget* parent = nullptr);

  // The start-up sequence, once, before the window is first shown.
  void awakeFromNib();
  void startEngine();
  void showStartupError(const MacOSStartupDiagnostics& diagnostics, const QString& title,
                        const QStringList& messageLines, const std::optional<QString>& forceStartMessage);
  // The application could not start (its error's text): the error view takes
  // the engine's place, without a force start.
  void showStartFailure(const QString& error);

  bool shouldHideWindowAtLaunch() const { return shouldHideWindowAtLaunch_; }
  EngineViewController* engine() const { return engine_; }
  MacOSStartupErrorViewController* startupErrorView() const;
  const MacOSStartupDiagnostics& diagnostics() const { return diagnostics_; }

  void setVisible(bool visible) override;

  static constexpr QSize kInitialSize{750, 600};
  static constexpr QSize kErrorViewMinimumSize{620, 420};

 private:
  MainWindowOptions options_;
  bool shouldHideWindowAtLaunch_ = true;
  HiddenAtLaunchHook hiddenAtLaunch_;
  MacOSStartupDiagnostics diagnostics_;
  QPointer<EngineViewController> engine_;
};

}  // namespace qirvo::host
