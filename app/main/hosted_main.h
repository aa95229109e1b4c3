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
  // A start that failed before the interface was up, with the error's text, on
  // a later turn of the event loop: the host shows why the app cannot go on.
  std::function<void(const QString& error)> startFailed;
};

// Starts the container, then loads the root and the page into the view and
// shows the host's window; returns at once. `host` is the widget that embeds
// the view in the host's window; what the start made lives as long as it does.
// Run once, on the UI thread, after the host has opened its channels. A failed
// start is recorded by the crash manager (source "Zone") and handed to
// startFailed.
void hostedMain(QQuickView& view, QWidget& host, const HostedStart& start);

}  // namespace qirvo::app
