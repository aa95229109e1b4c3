#pragma once
// The application's entry point inside the host's engine view. Until the full
// start-up sequence exists it shows a plain status page: what the host's
// preflight reported and which channels and plugins the host opened.
#include <QString>
#include <QStringList>

class QQuickWidget;

namespace qirvo::app {

struct HostedStart {
  QString startupReport;
  QStringList channels;
  QStringList plugins;
};

// Loads the page into the view and shows the view's window. Run once, on the UI
// thread, after the host has opened its channels.
void hostedMain(QQuickWidget& view, const HostedStart& start);

// The object name of the page's root item, for tests that look for it.
inline constexpr const char* kStatusPageObjectName = "qirvoStatusPage";

}  // namespace qirvo::app
