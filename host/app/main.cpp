// QirvoVPN: the host program. It checks the machine, then starts the UI engine
// with the application, or shows why it cannot.
#include <QApplication>
#include <QCoroTask>
#include <QTimer>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <cstdio>
#include <unistd.h>

#include "app/account/qml/web_engine_login_runtime.h"
#include "app/main/headless_host.h"
#include "app/main/link_check.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/init/startup_context.h"
#include "host/lib/channels/host_channels.h"
#include "host/lib/host_log.h"
#include "host/lib/plugins/plugin_registry.h"
#include "host/lib/secure_store/secure_storage_channel.h"
#include "host/lib/window/app_delegate.h"
#include "host/lib/window/guarded_application.h"
#include "host/lib/window/main_window.h"

namespace {

// The channels of a run without a window: the same plugins as the engine's, on
// a messenger of their own.
class HeadlessChannels final : public qirvo::host::PluginRegistry {
 public:
  qirvo::host::PluginRegistrar registrarForPlugin(const QString& pluginName) override { return {channels, pluginName}; }
  qirvo::platform::Messenger messenger;
  qirvo::host::HostChannels channels{messenger};
};

}  // namespace

int main(int argc, char** argv) {
  // Chromium refuses to start its sandbox as root; everyone else keeps it.
  if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  // The web login page needs its scheme and WebEngine set up before the
  // application object.
  qirvo::account::registerWebLoginUrlScheme();
  QtWebEngineQuick::initialize();
  qirvo::host::GuardedApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("QirvoVPN"));
  QApplication::setOrganizationDomain(QStringLiteral("qirvo.org"));
  QApplication::setDesktopFileName(QStringLiteral("org.qirvo.vpn"));
  QApplication::setQuitOnLastWindowClosed(qirvo::host::AppDelegate::applicationShouldTerminateAfterLastWindowClosed());

  const qirvo::host::HostLogSink log = qirvo::host::appLoggerHostLogSink();
  qirvo::host::ProxyTerminationCleanupOptions cleanup;
  cleanup.log = log;
  cleanup.flushLogs = [] { qirvo::shell::flushAppLogger(); };
  qirvo::host::AppDelegate delegate(std::move(cleanup));

  // --service and --background-task=<name> run without a window.
  if (const auto command = qirvo::app::parseHeadlessCommand(app.arguments())) {
    HeadlessChannels headless;
    const auto secureStorage = qirvo::host::registerSecureStorageChannel(headless.messenger, log);
    qirvo::host::RegisterGeneratedPlugins(headless);
    delegate.applicationDidFinishLaunching();
    qirvo::app::HeadlessEntryOptions entryOptions;
    entryOptions.messenger = &headless.messenger;
    // A finished run has disposed what it made or failed before the VPN came
    // up; requests a failed start-up left in flight must not outlive it.
    qirvo::app::HeadlessRunner runner(*command, std::move(entryOptions), [](int code) {
      qirvo::shell::flushAppLogger();
      std::fflush(nullptr);
      ::_exit(code);
    });
    // Started inside the loop, so an answer given at once still ends it.
    QTimer::singleShot(0, &app, [&runner] { runner.start(); });
    return app.exec();
  }

  // A link given to a second start goes to the instance that runs, and this
  // start ends there.
  QCoro::waitFor(qirvo::app::forwardLinkOrContinue(app.arguments()));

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
  const int status = app.exec();
  // The loop ended without the exit sequence's own process end: the library's
  // service goes before the statics do.
  qirvo::shell::releaseStartupContextForExit();
  return status;
}
