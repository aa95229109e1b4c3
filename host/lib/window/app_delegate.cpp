#include "host/lib/window/app_delegate.h"

#include <QApplication>
#include <QWidget>
#include <csignal>

#include "host/lib/plugins/window_plugins.h"

namespace qirvo::host {

AppDelegate::AppDelegate(ProxyTerminationCleanupOptions cleanupOptions, QObject* parent)
    : QObject(parent), proxyTerminationCleanup_(std::move(cleanupOptions)) {
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

void AppDelegate::applicationDidFinishLaunching() {
  // Children get SIGPIPE back at its default: the spawn helper resets it.
  std::signal(SIGPIPE, SIG_IGN);
  proxyTerminationCleanup_.install();
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  if (hasVisibleWindows) return true;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    const Qt::WindowType type = window->windowType();
    if (type != Qt::Window && type != Qt::Dialog) continue;
    if (!window->isVisible()) window->setVisible(true);
    window->raise();
    window->activateWindow();
  }
  return true;
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
  WindowExtPlugin* plugin = WindowExtPlugin::sharedInstance();
  if (!plugin || !plugin->terminateHandlerEnabled()) return TerminateReply::terminateNow;
  // The application runs its own exit sequence and ends the process itself.
  plugin->passTerminationRequest();
  return TerminateReply::cancel;
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() &&
      applicationShouldTerminate() == TerminateReply::cancel) {
    event->ignore();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void AppDelegate::requestTermination() {
  if (applicationShouldTerminate() == TerminateReply::terminateNow) QCoreApplication::quit();
}

}  // namespace qirvo::host
