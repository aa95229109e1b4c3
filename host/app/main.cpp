// QirvoVPN: the host program. It checks the machine, then starts the UI engine
// with the application, or shows why it cannot.
#include <QApplication>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <unistd.h>

#include "app/shell/logging/app_logger.h"
#include "host/lib/channels/host_channels.h"
#include "host/lib/host_log.h"
#include "host/lib/secure_store/secure_storage_channel.h"
#include "host/lib/window/app_delegate.h"
#include "host/lib/window/main_window.h"

int main(int argc, char** argv) {
  // Chromium refuses to start its sandbox as root; everyone else keeps it.
  if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  // The web login page needs WebEngine set up before the application object.
  QtWebEngineQuick::initialize();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("QirvoVPN"));
  QApplication::setOrganizationDomain(QStringLiteral("qirvo.org"));
  QApplication::setDesktopFileName(QStringLiteral("org.qirvo.vpn"));
  QApplication::setQuitOnLastWindowClosed(qirvo::host::AppDelegate::applicationShouldTerminateAfterLastWindowClosed());

  const qirvo::host::HostLogSink log = qirvo::host::appLoggerHostLogSink();
  qirvo::host::ProxyTerminationCleanupOptions cleanup;
  cleanup.log = log;
  cleanup.flushLogs = [] { qirvo::shell::flushAppLogger(); };
  qirvo::host::AppDelegate delegate(std::move(cleanup));

  // The secure store serves the app for the life of the process.
  std::shared_ptr<qirvo::host::MacEncryptedSecureStorageChannel> secureStorage;
  qirvo::host::MainWindowOptions options;
  options.log = log;
  options.openSecureStorageChannel = [&secureStorage, log](qirvo::host::HostChannels& channels) {
    secureStorage = qirvo::host::registerSecureStorageChannel(channels.messenger(), log);
    channels.note(QString::fromLatin1(qirvo::host::kSecureStorageChannelName));
  };
  options.quit = [&delegate] { delegate.requestTermination(); };
  qirvo::host::MainWindow window(std::move(options));
  window.awakeFromNib();
  window.show();  // the launch showing; hidden-at-launch keeps it hidden on the engine road
  delegate.applicationDidFinishLaunching();
  return app.exec();
}
