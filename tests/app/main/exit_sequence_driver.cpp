// The interactive start without its window, then the application's own exit,
// as a process of its own: the start-up context (remembered for the process)
// over the host's channels and the native library, the root container, one
// library request left hanging on a server that never answers, then
// AppController.exit to its end. Prints "request sent" once the server holds
// the request, "exit returned" only if the exit came back, and at the process
// end whether the library's service was disposed before the library's own exit
// hook ran.
#include <QApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "app/core/control/app_controller.h"
#include "app/core/control/control_providers.h"
#include "app/main/interactive_start.h"
#include "app/services/api/api_providers.h"
#include "app/services/vuvadar/vuvadar_service.h"
#include "app/shell/crash/crash_manager.h"
#include "app/state/async/spawn_guarded.h"
#include "host/lib/channels/host_channels.h"
#include "host/lib/plugins/plugin_registry.h"
#include "host/lib/secure_store/secure_storage_channel.h"

namespace {

using namespace qirvo;

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

class Channels final : public host::PluginRegistry {
 public:
  host::PluginRegistrar registrarForPlugin(const QString& pluginName) override { return {channels, pluginName}; }
  platform::Messenger messenger;
  host::HostChannels channels{messenger};
};

QCoro::Task<> run(Channels& channels, QTcpServer& silent) {
  auto crash = std::make_shared<shell::CrashManager>();
  crash->init();
  app::InteractiveStartOptions options;
  options.messenger = &channels.messenger;
  app::InteractiveStart started = co_await app::prepareInteractiveContainer(crash, std::make_shared<shell::System>(), options);
  std::shared_ptr<services::VuvaDarService> library = started.container->read(services::startupVuvaDarServiceProvider);
  // Registered after the library's load, so it runs before the library's own
  // exit hook stops its threads: by then the service must be disposed.
  static auto* watched = new std::weak_ptr<services::VuvaDarService>(library);
  std::atexit([] {
    const std::shared_ptr<services::VuvaDarService> service = watched->lock();
    std::fputs(service && service->initialized() ? "exit check: the library's service is still bound\n"
                                                 : "exit check: the library's service is disposed\n",
               stderr);
  });
  services::VuvaDarHttpRequest request;
  request.url = QStringLiteral("http://127.0.0.1:%1/hang").arg(silent.serverPort());
  async::spawnGuarded([library, request]() -> QCoro::Task<> { co_await library->requestAsync(request); },
                      "hanging request");
  QObject::connect(&silent, &QTcpServer::newConnection, &silent, [started, &silent] {
    while (QTcpSocket* socket = silent.nextPendingConnection()) socket->setParent(&silent);
    say("request sent");
    std::shared_ptr<core::AppController> controller = started.container->read(core::appControllerProvider);
    async::spawnGuarded(
        [controller]() -> QCoro::Task<> {
          co_await controller->exit();
          say("exit returned");
        }(),
        "exit");
  });
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("QirvoVPN"));
  QApplication::setOrganizationDomain(QStringLiteral("qirvo.org"));
  Channels channels;
  const auto secureStorage = host::registerSecureStorageChannel(channels.messenger);
  host::RegisterGeneratedPlugins(channels);
  QTcpServer silent;
  if (!silent.listen(QHostAddress::LocalHost)) return 2;
  QTimer::singleShot(0, &app, [&] { async::spawnGuarded(run(channels, silent), "start"); });
  return app.exec();
}
