#include "app/main/hosted_main.h"

#include <QAccessible>
#include <QApplication>
#include <QCoroFuture>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <QQmlContext>
#include <QtQml/qqmlextensionplugin.h>

#include "app/core/control/app_controller.h"
#include "app/main/headless_entry.h"
#include "app/l10n/locale_resolution.h"
#include "app/state/stores/config_store.h"
#include "app/state/persist/persist_providers.h"
#include "app/shell/window/window_controller.h"
#include "app/shell/registry/startup_values.h"
#include "app/platform/window_manager.h"
#include "app/shell/ui/crash_report.h"
#include "app/shell/ui/runtime_crash_dialog.h"
#include "app/shell/ui/launch_at_startup_service.h"
#include "app/platform/host_channel_clients.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/ui/app_shell.h"
#include "app/shell/logging/app_logger.h"
#include "app/services/crash/crash_reporting.h"
#include "app/services/crash/crash_report_config_cache.h"
#include "app/core/control/control_providers.h"
#include "app/main/interactive_start.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/init/app_shell_startup.h"
#include "app/shell/tray/view/plugin_tray_controller.h"
#include "app/shell/sensitive/unsafe_box.h"
#include "app/shell/startup/guarded_zone.h"
#include "app/shell/window/system.h"
#include "app/shell/window/termination_route.h"
#include "app/shell/timers/rendered_frame_scheduler.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/timer_factory.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/derived/view_providers.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/format/measure.h"
#include "app/ui/format/measure_cache_reset.h"
#include "app/ui/ports/late_frame_scheduler.h"
#include "app/ui/navigation/app_route_observer.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/quick_setup.h"
#include "app/ui/scaffold/shell_frame.h"
#include "app/ui/shell/app_shutdown.h"
#include "app/ui/ports/user_interface_context.h"

Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_L10nPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_PluginsPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_ProxiesPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_ShellPlugin)

namespace qirvo::app {

namespace {

// The host's window as the title bar and the close request see it.
class HostWindow final : public ui::TitleBarWindow, public ui::AppShutdown {
 public:
  explicit HostWindow(QWidget* view) : view_(view) {}
  void bind(std::weak_ptr<state::ProviderContainer> container) { container_ = std::move(container); }
  bool isMaximized() const override { return window() && window()->isMaximized(); }
  void maximize() override {
    if (window()) window()->showMaximized();
  }
  void unmaximize() override {
    if (window()) window()->showNormal();
  }
  void startDrag() override {
    if (window() && window()->windowHandle()) window()->windowHandle()->startSystemMove();
  }
  // The app controller's answer: hidden to the tray when the settings ask for
  // it, else the exit sequence (core, system proxy, DNS), which ends the process.
  void handleCloseRequest() override {
    const std::shared_ptr<state::ProviderContainer> container = container_.lock();
    if (const auto controller = container ? container->read(core::appControllerProvider) : nullptr) {
      async::spawnGuarded([controller]() -> QCoro::Task<> { co_await controller->handleCloseRequest(); },
                          "AppController.handleCloseRequest");
      return;
    }
    QCoreApplication::quit();
  }

 private:
  QWidget* window() const { return view_ ? view_->window() : nullptr; }
  QPointer<QWidget> view_;
  std::weak_ptr<state::ProviderContainer> container_;
};

// What the hosted interface keeps for the life of the view: the crash manager
// and the zone the start runs in, what the start made and the root of the
// interface, with the timers its frame scheduler runs on.
class HostedUi : public QObject {
 public:
  HostedUi(QWidget* host, QQuickView* view, HostedStart start)
      : QObject(host), host(host), view(view), start(std::move(start)), window(std::make_shared<HostWindow>(host)) {}
  ~HostedUi() override {
    // The root goes (its start-up work stops and starts the exit) before the container does.
    if (shell) shell->dispose();
    shell.reset();
    if (started.container) started.container->dispose();
  }
  QPointer<QWidget> host;
  QPointer<QQuickView> view;
  HostedStart start;
  std::shared_ptr<shell::CrashManager> crash = std::make_shared<shell::CrashManager>();
  shell::GuardedZone zone{*crash};
  std::shared_ptr<shell::System> system = shell::makeSystem(shell::SystemEntry::interactive);
  async::SystemTimerFactory timers;
  std::shared_ptr<HostWindow> window;
  InteractiveStart started;
  std::unique_ptr<shell::AppShell> shell;
  std::unique_ptr<shell::CrashReportPageModel> crashPage;
};

QCoro::Task<> runNormalStart(QPointer<HostedUi> hosted);

void showWindow(QWidget* host) {
  if (QWidget* window = host ? host->window() : nullptr) {
    window->show();
    window->raise();
    window->activateWindow();
  }
}

// The previous run's crash, unacknowledged: its report is the whole interface
// (no container, no crash reporting, no initializer) until the user goes on.
QCoro::Task<> runCrashRecoveryStart(QPointer<HostedUi> hosted, shell::CrashRecord record) {
  auto preparing = detail::prepareEntryContext({}, hosted->start.messenger, *hosted->crash, hosted->system, true);
  const shell::StartupContext context = co_await preparing;
  l10n::systemLocaleMessages();
  if (!hosted || !hosted->view) co_return;
  if (context.windowController) {
    auto settingUp = context.windowController->setup(state::WindowProps{});
    co_await settingUp;
  }
  if (!hosted || !hosted->view) co_return;
  const QString id = record.id;
  QPointer<HostedUi> self = hosted;
  hosted->crashPage = std::make_unique<shell::CrashReportPageModel>(shell::crashRecordReportText(record), [self, id] {
    if (!self) return;
    self->crash->acknowledge(id);
    async::spawnGuarded(runNormalStart(self), "runNormalStart");
  });
  QQuickView& view = *hosted->view;
  view.engine()->addImportPath(QStringLiteral("qrc:/"));
  auto* component = new QQmlComponent(view.engine(), QUrl(QStringLiteral("qrc:/Qirvo/Shell/CrashReportPage.qml")), &view);
  QObject* page = component->createWithInitialProperties(
      {{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(hosted->crashPage.get()))}},
      view.engine()->rootContext());
  if (!page) throw std::runtime_error("crash report page failed: " + component->errorString().toStdString());
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.setContent(component->url(), component, page);
  showWindow(hosted->host);
}

// The window-manager channel's events, the host window's bounds, and the
// window-extension plugin's termination requests.
shell::WindowEventSeams windowEvents(QPointer<HostedUi> hosted) {
  shell::WindowEventSeams seams;
  if (!hosted->start.messenger) return seams;
  std::shared_ptr<platform::WindowManagerClient> client = platform::WindowManagerClient::of(*hosted->start.messenger);
  seams.listen = [client](std::function<void(const QString&)> onEvent) {
    auto subscription = std::make_shared<platform::EventSubscription>(client->listen(std::move(onEvent)));
    return std::function<void()>([subscription] { subscription->cancel(); });
  };
  QPointer<QWidget> host = hosted->host;
  seams.bounds = [host]() -> QCoro::Task<QRectF> {
    QWidget* window = host ? host->window() : nullptr;
    if (!window) throw std::runtime_error("the window is gone");
    co_return QRectF(window->geometry());
  };
  seams.listenTerminate = shell::terminationRequests(*hosted->start.messenger);
  seams.timers = &hosted->timers;
  return seams;
}

// The container, the stores, the window's set-up at the stored size, the
// wiring, then crash reporting with the interface under it.
QCoro::Task<> runNormalStart(QPointer<HostedUi> hosted) {
  InteractiveStartOptions options;
  options.messenger = hosted->start.messenger;
  options.extraOverrides.push_back(ui::titleBarWindowProvider.overrideWithValue(hosted->window));
  options.extraOverrides.push_back(ui::appShutdownProvider.overrideWithValue(hosted->window));
  // The login item through the host's channel.
  if (options.messenger)
    options.extraOverrides.push_back(shell::autoLaunchServiceProvider.overrideWithValue(
        std::shared_ptr<shell::AutoLaunchService>(std::make_shared<shell::LaunchAtStartupService>(
            platform::LaunchAtStartupClient::of(*options.messenger)))));
  // Records made while the interface runs are shown over the root navigator.
  QPointer<HostedUi> owner = hosted;
  options.extraOverrides.push_back(shell::runtimeCrashDialogProvider.overrideWith([owner](state::Ref&) {
    if (!owner || !owner->started.container) throw std::runtime_error("runtime crash dialog before the container");
    return std::shared_ptr<shell::RuntimeCrashDialog>(std::make_shared<shell::ShellRuntimeCrashDialog>(
        *owner->started.container, [owner] { return owner && owner->shell != nullptr; }));
  }));
  // A tray controller only where the host has a tray.
  if (options.messenger) {
    auto asking = shell::trayControllerOverride(*options.messenger);
    options.extraOverrides.push_back(co_await asking);
  }
  options.afterPreload = [](state::ProviderContainer& container) -> QCoro::Task<void> {
    const std::shared_ptr<shell::WindowController> window = container.read(shell::windowControllerProvider);
    if (!window) co_return;
    auto settingUp = window->setup(container.read(state::configStoreProvider).windowProps);
    co_await settingUp;
  };
  auto preparing = prepareInteractiveContainer(hosted->crash, hosted->system, std::move(options));
  InteractiveStart started = co_await preparing;
  // The view may have gone while the stores loaded.
  if (!hosted || !hosted->view || !hosted->host) co_return;
  hosted->started = started;
  hosted->window->bind(started.container);

  shell::CrashReportConfigCache cache(started.container->read(state::secureStorageProvider));
  auto loading = cache.load();
  const std::optional<shell::CrashReportRuntimeConfig> cached = co_await loading;
  if (!hosted || !hosted->view) co_return;
  QPointer<HostedUi> self = hosted;
  auto appRunner = [self] {
    if (!self || !self->view || !self->host) return;
    self->shell = std::make_unique<shell::AppShell>(self->started.container, self->timers);
    self->shell->setWindowEvents(windowEvents(self));
    if (!self->shell->mount(*self->view, *self->host)) return;
    shell::startPendingCrashLogResend(*self->crash);
  };
  auto reporting = shell::startCrashReporting(appRunner, cached.value_or(shell::CrashReportRuntimeConfig{}), {});
  co_await reporting;
}

QCoro::Task<> runMainBody(QPointer<HostedUi> hosted) {
  // The toolkit's binding is the host's application object. UI automation
  // reads the screens through the accessibility tree, on for the process.
  static bool semanticsOn = false;
  if (!semanticsOn && QCoreApplication::arguments().contains(QStringLiteral("-ui_testing"))) {
    semanticsOn = true;
    QAccessible::setActive(true);
  }
  auto logging = shell::initAppLogger(shell::AppLoggerOptions{.crashReportClient = shell::processCrashReportClient()});
  co_await logging;
  shell::configureUnsafeBox();
  hosted->crash->init();
  const QString version = hosted->crash->appVersionLabelText();
  hosted->crash->logImportant(QStringLiteral("App starting"), {{QStringLiteral("app_version"), version}});
  shell::appLogger().tagInfo(QStringLiteral("APP"), QStringLiteral("App starting | version=") + version);
  const std::optional<shell::CrashRecord> pending = hosted->crash->readPendingCrash();
  if (pending && !pending->isAcknowledged()) {
    auto recovering = runCrashRecoveryStart(hosted, *pending);
    co_await recovering;
    co_return;
  }
  auto starting = runNormalStart(hosted);
  co_await starting;
}

}  // namespace

void hostedMain(QQuickView& view, QWidget& host, const HostedStart& start) {
  ui::prepareQuickUi();
  auto* hosted = new HostedUi(&host, &view, start);
  QPointer<HostedUi> pointer = hosted;
  hosted->zone.run([pointer]() -> QCoro::Task<> {
    std::exception_ptr failure;
    try {
      auto body = runMainBody(pointer);
      co_await body;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return;
    // A start-up that ended here leaves nothing to show and would hold the
    // instance port: once the zone has recorded it, the process ends.
    async::reportGuardedError(failure, "runMainBody");
    const shell::ProcessExit exit = pointer && pointer->start.exit ? pointer->start.exit : shell::ProcessExit(shell::flushLogsAndExit);
    exit(1);
  });
}

}  // namespace qirvo::app
