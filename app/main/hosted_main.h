#pragma once
// The application's entry point inside the host's engine view: the root of
// the interface (its provider container, the root navigator on the
// container's key) with, until the full start-up sequence exists, the status
// page as first page: what the host's preflight reported and which channels
// and plugins the host opened.
#include <QString>
#include <QStringList>
#include <cstdint>

class QQuickWidget;

namespace qirvo::app {

struct HostedStart {
  QString startupReport;
  QStringList channels;
  QStringList plugins;
  std::int64_t osMajorVersion = 14;  // the reported operating system's major version
};

// Loads the root and the page into the view and shows the view's window. Run once, on the UI
// thread, after the host has opened its channels.
void hostedMain(QQuickWidget& view, const HostedStart& start);

// The object name of the page's root item, for tests that look for it.
inline constexpr const char* kStatusPageObjectName = "qirvoStatusPage";

}  // namespace qirvo::app
