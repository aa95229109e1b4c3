#pragma once
// The application-level answers: SIGPIPE and the termination signal handlers at
// launch, reopen, and the termination request.
#include <QObject>

#include "host/lib/termination/macos_proxy_termination_cleanup.h"

namespace qirvo::host {

class AppDelegate final : public QObject {
  Q_OBJECT
 public:
  explicit AppDelegate(ProxyTerminationCleanupOptions cleanupOptions = {}, QObject* parent = nullptr);

  enum class TerminateReply { terminateNow, cancel };

  // SIGPIPE ignored (a write to a closed pipe fails instead), then the
  // termination handlers installed. Runs also when the error view is shown.
  void applicationDidFinishLaunching();
  // Closing the window leaves the program running: the application keeps its tray.
  static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
  static bool applicationSupportsSecureRestorableState() { return true; }
  bool applicationShouldHandleReopen(bool hasVisibleWindows);
  TerminateReply applicationShouldTerminate();

  // Quit from a menu, the error view or the session: asks, and quits when the
  // answer is terminate-now.
  void requestTermination();

  MacOSProxyTerminationCleanup& proxyTerminationCleanup() { return proxyTerminationCleanup_; }

  // The platform's quit (the Dock, the session ending) sent to the application
  // object is a termination request too: refused while the application handles
  // termination itself.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  MacOSProxyTerminationCleanup proxyTerminationCleanup_;
};

}  // namespace qirvo::host
