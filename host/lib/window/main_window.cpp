#include "host/lib/window/main_window.h"

#include <QApplication>
#include <QQuickWindow>

#include "app/main/hosted_main.h"
#include "host/lib/channels/launch_at_startup_channel.h"
#include "host/lib/network/macos_network_change_stream_handler.h"
#include "host/lib/startup/macos_startup_error_view_controller.h"

namespace qirvo::host {

MainWindow::MainWindow(MainWindowOptions options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)), shouldHideWindowAtLaunch_(true) {
  if (!options_.collectDiagnostics) options_.collectDiagnostics = [] { return MacOSStartupDiagnostics::collect(); };
  if (!options_.log) options_.log = defaultHostLogSink();
  if (!options_.loginItem)
    options_.loginItem = std::make_shared<XdgAutostartLoginItem>(QCoreApplication::applicationFilePath());
  if (!options_.entryPoint) {
    options_.entryPoint = [exit = options_.exit](EngineViewController& view, const MacOSStartupDiagnostics&) {
      app::hostedMain(*view.quickWindow(), view, {&view.messenger(), exit});
    };
  }
  if (!options_.quit) options_.quit = [] { QCoreApplication::quit(); };
  setWindowTitle(QStringLiteral("QirvoVPN"));
  resize(kInitialSize);
}

void MainWindow::setVisible(bool visible) {
  // The launch showing is swallowed while the flag holds, so the window stays
  // hidden until the application (or the error view) shows it.
  if (visible && shouldHideWindowAtLaunch_ && hiddenAtLaunch_.consumeLaunchShowing()) return;
  QMainWindow::setVisible(visible);
}

void MainWindow::awakeFromNib() {
  diagnostics_ = options_.collectDiagnostics();
  options_.log(HostLogLevel::info, "STARTUP",
               (QStringLiteral("macOS startup diagnostics:\n") + diagnostics_.report()).toStdString());
  if (const auto failure = evaluatePreflight(diagnostics_)) {
    showStartupError(diagnostics_, failure->title, failure->messageLines, failure->forceStartMessage);
    return;
  }
  startEngine();
}

void MainWindow::startEngine() {
  if (engine_) return;
  const MacOSStartupDiagnostics diagnostics = diagnostics_;
  auto entry = options_.entryPoint;
  auto* engine = new EngineViewController(
      [entry, diagnostics](EngineViewController& view) { entry(view, diagnostics); }, this);
  // The window keeps the size and position it had before the engine came in.
  const QRect frame = geometry();
  QWidget* previous = takeCentralWidget();
  setCentralWidget(engine);
  setGeometry(frame);
  if (previous) previous->deleteLater();
  engine_ = engine;

  HostChannels& channels = engine->channels();
  openLaunchAtStartupChannel(channels, options_.loginItem);
  if (options_.openSecureStorageChannel) options_.openSecureStorageChannel(channels);
  MacOSNetworkChangeChannel::open(channels);
  RegisterGeneratedPlugins(*engine);
}

void MainWindow::showStartFailure(const QString& error) {
  options_.log(HostLogLevel::error, "STARTUP", ("Application start failed: " + error).toStdString());
  showStartupError(diagnostics_, QStringLiteral("QirvoVPN 无法启动"),
                   {QStringLiteral("QirvoVPN 启动时出错，无法继续运行："), error}, std::nullopt);
}

MacOSStartupErrorViewController* MainWindow::startupErrorView() const {
  return qobject_cast<MacOSStartupErrorViewController*>(centralWidget());
}

void MainWindow::showStartupError(const MacOSStartupDiagnostics& diagnostics, const QString& title,
                                  const QStringList& messageLines, const std::optional<QString>& forceStartMessage) {
  shouldHideWindowAtLaunch_ = false;
  setWindowTitle(QStringLiteral("QirvoVPN"));
  setMinimumSize(kErrorViewMinimumSize);

  std::function<void()> forceStart;
  if (forceStartMessage) {
    QPointer<MainWindow> window(this);
    forceStart = [window, diagnostics] {
      if (!window) return;
      window->options_.log(HostLogLevel::info, "STARTUP",
                           (QStringLiteral("Force starting Qt Quick engine on the software renderer after startup "
                                           "preflight failed:\n") +
                            diagnostics.report())
                               .toStdString());
      // Only the graphics check offers this: without a usable device the
      // hardware scene graph has nothing to draw with, and the engine view
      // would start on no renderer at all. Set before the first Qt Quick window.
      QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
      window->shouldHideWindowAtLaunch_ = false;
      window->startEngine();
      window->show();
      window->raise();
      window->activateWindow();
    };
  }
  auto* view = new MacOSStartupErrorViewController(title, messageLines, diagnostics, forceStartMessage, options_.quit,
                                                   std::move(forceStart), this);
  view->setObjectName(QStringLiteral("startupErrorView"));
  // A failed application start puts the view where the engine was; the engine
  // goes once the call that reported the failure has returned.
  QWidget* previous = takeCentralWidget();
  setCentralWidget(view);
  if (previous) previous->deleteLater();
  show();
  raise();
  activateWindow();
}

}  // namespace qirvo::host
