#pragma once
// The application's entry point inside the host's engine view: the start
// through the root container (context, stores, wiring, stored language), then
// the root of the interface in that container's scope (the root navigator on
// the container's key) and the root's start-up work (the app initializer
// after the first frame), with the home page on the dashboard first.
#include <QString>
#include <QStringList>

#include <functional>
class QQuickView;
class QWidget;

namespace qirvo::platform {
class Messenger;
}

namespace qirvo::app {

struct HostedStart {
  // The engine's: the host's channels and the secure store.
  platform::Messenger* messenger = nullptr;
  // How a start-up that ended by a recorded error ends the process (code 1);
  // none: the logs are flushed and the process exits.
  std::function<void(int code)> exit;
};

// Runs the start-up body in the guarded zone: the full logger, the sealing
// keys, the crash manager, then the crash page of an unacknowledged record or
// the normal start (container, stores, window set-up, wiring, crash reporting,
// the root with the start-up gate); returns at once. `host` is the widget that embeds
// the view in the host's window; what the start made lives as long as it does.
// Run once, on the UI thread, after the host has opened its channels. A failed
// start is recorded by the crash manager (source "Zone"), then the process
// exits with code 1.
void hostedMain(QQuickView& view, QWidget& host, const HostedStart& start);

}  // namespace qirvo::app
