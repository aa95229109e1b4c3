#include "app/main/hosted_main.h"

#include <QApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>

#include "app/core/control/app_controller.h"
#include "app/core/control/control_providers.h"
#include "app/main/interactive_start.h"
#include "app/plugins/view/plugin_menu_rows.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/init/app_shell_startup.h"
#include "app/shell/sensitive/unsafe_box.h"
#include "app/shell/startup/guarded_zone.h"
#include "app/shell/window/system.h"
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
  // Hides to the tray when the settings ask for it, else runs the app's exit
  // sequence (core, system proxy, DNS), which ends the process; a bare quit
  // would leave the event loop before any of its steps could run.
  void handleCloseRequest() override {
    const std::shared_ptr<state::ProviderContainer> container = container_.lock();
    if (container && container->read(state::appSettingProvider).minimizeOnExit) {
      if (window()) window()->hide();
      return;
    }
    if (const auto controller = container ? container->read(core::appControllerProvider) : nullptr) {
      async::spawnGuarded([controller]() -> QCoro::Task<> { co_await controller->exit(); }, "window close");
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
// and the zone the start runs in, what the start made, the root's start-up
// work (which runs the app initializer after the first frame) and the timers
// its frame scheduler runs on.
class HostedUi : public QObject {
 public:
  explicit HostedUi(QWidget* host) : QObject(host), window(std::make_shared<HostWindow>(host)) {
    crash->init();
  }
  ~HostedUi() override {
    // The root view goes: its start-up work stops (and starts the exit) before the container does.
    if (startup) startup->dispose();
    startup.reset();
    measureResets.clear();
    if (started.container) started.container->dispose();
  }
  std::shared_ptr<shell::CrashManager> crash = std::make_shared<shell::CrashManager>();
  shell::GuardedZone zone{*crash};
  std::shared_ptr<shell::System> system = shell::makeSystem(shell::SystemEntry::interactive);
  async::SystemTimerFactory timers;
  std::shared_ptr<HostWindow> window;
  InteractiveStart started;
  std::unique_ptr<shell::AppShellStartup> startup;
  std::vector<state::ProviderSubscription> measureResets;
};

void mountInterface(QQuickView& view, QWidget& host, const HostedStart& /*start*/, HostedUi& hosted) {
  state::ProviderContainer& container = *hosted.started.container;
  new state::ProviderScope(container, *view.engine());
  // The interim menu of `me` gets its plugin entries before the page builds.
  plugins::appendPluginMenuRows(container);
  container.read(ui::uiFrameSchedulerProvider)
      ->bind(std::make_shared<shell::RenderedFrameScheduler>(shell::quickWindowFrameSource(&view), nullptr,
                                                             hosted.timers));
  view.engine()->addImportPath(QStringLiteral("qrc:/"));
  auto* component = new QQmlComponent(view.engine(), QUrl(QStringLiteral("qrc:/Qirvo/Ui/qml/RootView.qml")), &view);
  QObject* root = component->createWithInitialProperties(
      {{QStringLiteral("navigatorKey"), QVariant::fromValue(container.read(ui::navigatorKeyProvider).get())}},
      view.engine()->rootContext());
  if (!root) {
    qWarning("[APP] root view failed: %s", qPrintable(component->errorString()));
    return;
  }
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.setContent(component->url(), component, root);
  // Dialogs become available after the first frame.
  container.read(ui::navigatorAttachedProvider);
  // Heights measured before the first page builds use the view's fonts.
  container.readNotifier(ui::measureProvider)
      ->set(std::make_shared<ui::Measure>(ui::TextTheme::fromBase(host.font()), 1.0,
                                          container.read(ui::measureCacheProvider)));
  // A new DNS setup or view width changes what the pages lay out: their
  // heights are measured again.
  QPointer<QObject> mountedRoot = root;
  auto mounted = [mountedRoot] { return !mountedRoot.isNull(); };
  shell::FrameScheduler& frames = *container.read(ui::uiFrameSchedulerProvider);
  hosted.measureResets.push_back(ui::clearMeasureCacheOnChange(container, state::needSetupProvider, frames, mounted));
  hosted.measureResets.push_back(ui::clearMeasureCacheOnChange(container, state::layoutChangeProvider, frames, mounted));

  ui::Navigator* navigator = ui::navigatorOf(*container.read(ui::navigatorKeyProvider));
  if (!navigator) return;
  // The root tells its views whether the web login page is open (drawn at full scale then).
  QPointer<QObject> rootObject = root;
  navigator->addObserver(
      std::make_shared<ui::AppRouteObserver>(&ui::AppRouteObserver::isWebLoginRoute, [rootObject](bool open) {
        if (rootObject && rootObject->property("loginRouteOpen").toBool() != open)
          rootObject->setProperty("loginRouteOpen", open);
      }));
  // The home page, on the dashboard.
  navigator->pushPage(QUrl(QStringLiteral("qrc:/Qirvo/Ui/qml/HomePage.qml")));
  if (QWidget* window = host.window()) {
    window->show();
    window->raise();
    window->activateWindow();
  }
  // Last, so the window is up even when a service it reads is not there yet;
  // a failure goes to the zone.
  hosted.startup = std::make_unique<shell::AppShellStartup>(container);
  hosted.startup->startupWork();
}

// The host hears of a failed start once the failure has been recorded.
void reportStartFailure(const HostedStart& start, const std::exception_ptr& error) {
  if (!start.startFailed) return;
  QString text = QStringLiteral("unknown error");
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = QString::fromUtf8(e.what());
  } catch (...) {
  }
  QTimer::singleShot(0, QCoreApplication::instance(), [report = start.startFailed, text] { report(text); });
}

QCoro::Task<> startHosted(QPointer<QQuickView> view, QPointer<QWidget> host, HostedStart start,
                          QPointer<HostedUi> hosted) {
  // The sealed built-in assets (the official plugins among them) open with
  // the build's keys, as in the service entry.
  shell::configureUnsafeBox();
  InteractiveStartOptions options;
  options.messenger = start.messenger;
  options.extraOverrides.push_back(ui::titleBarWindowProvider.overrideWithValue(hosted->window));
  options.extraOverrides.push_back(ui::appShutdownProvider.overrideWithValue(hosted->window));
  auto preparing = prepareInteractiveContainer(hosted->crash, hosted->system, std::move(options));
  InteractiveStart started;
  try {
    started = co_await preparing;
  } catch (...) {
    reportStartFailure(start, std::current_exception());
    throw;  // the zone records it
  }
  // The view may have gone while the stores loaded.
  if (!view || !host || !hosted) co_return;
  hosted->started = started;
  hosted->window->bind(started.container);
  mountInterface(*view, *host, start, *hosted);
}

}  // namespace

void hostedMain(QQuickView& view, QWidget& host, const HostedStart& start) {
  ui::prepareQuickUi();
  auto* hosted = new HostedUi(&host);
  QPointer<QQuickView> viewPointer = &view;
  QPointer<QWidget> hostPointer = &host;
  QPointer<HostedUi> hostedPointer = hosted;
  hosted->zone.run([viewPointer, hostPointer, start, hostedPointer] {
    return startHosted(viewPointer, hostPointer, start, hostedPointer);
  });
}

}  // namespace qirvo::app
