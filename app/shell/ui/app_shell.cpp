/*
 * Mounting builds the interface in one fixed sequence: frame scheduler, QML root view, the layers
 * around it, event hooks, the gate page, the host window and then the start-up work. Later steps
 * read what earlier ones bound, so the order matters. Once mounted, input events and
 * application-state changes come in through the event filter and a Qt signal, and both reach
 * AppRoot through root(), which is null until the layers are built. A route observer feeds the
 * web-login flag, which is passed on to the QML root as a property. The destructor calls
 * dispose(), so an explicit call beforehand is optional.
 */
#include "app/shell/ui/app_shell.h"

#include <QEvent>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QUrl>
#include <QWidget>

#include "app/shell/init/app_shell_startup.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/timers/rendered_frame_scheduler.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/ui/app_root.h"
#include "app/shell/ui/root_layers.h"
#include "app/shell/window/window_controller.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/derived/view_providers.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/format/measure.h"
#include "app/ui/format/measure_cache_reset.h"
#include "app/ui/navigation/app_route_observer.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/ports/late_frame_scheduler.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::shell {

AppShell::AppShell(std::shared_ptr<state::ProviderContainer> container, async::TimerFactory& timers, QObject* parent)
    : QObject(parent), container_(std::move(container)), timers_(timers) {}

AppShell::~AppShell() { dispose(); }

bool AppShell::mount(QQuickView& view, QWidget& host) {
  state::ProviderContainer& container = *container_;
  new state::ProviderScope(container, *view.engine());
  // The container's scheduler gets its real frame source here, before the measure-cache
  // subscription below takes a reference to it.
  container.read(ui::uiFrameSchedulerProvider)
      ->bind(std::make_shared<RenderedFrameScheduler>(quickWindowFrameSource(&view), nullptr, timers_));
  view.engine()->addImportPath(QStringLiteral("qrc:/"));
  auto* component = new QQmlComponent(view.engine(), QUrl(QStringLiteral("qrc:/Qirvo/Ui/qml/RootView.qml")), &view);
  // Initial properties are set before creation completes, so bindings and completion handlers in
  // the QML already see the navigator key.
  QObject* rootView = component->createWithInitialProperties(
      {{QStringLiteral("navigatorKey"), QVariant::fromValue(container.read(ui::navigatorKeyProvider).get())}},
      view.engine()->rootContext());
  // On this way out layers_ and startup_ are still empty, so root() stays null and dispose() has
  // nothing to stop. The component is a child of the view and goes with it.
  if (!rootView) {
    AppLogger::logWarning(QStringLiteral("APP"), QStringLiteral("root view failed: ") + component->errorString());
    return false;
  }
  rootView_ = rootView;
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.setContent(component->url(), component, rootView);
  // Dialogs become available after the first frame.
  container.read(ui::navigatorAttachedProvider);
  // QPointer turns null by itself when the root object is destroyed. The lambda holds its own
  // copy, so it may outlive this call and still answer correctly.
  QPointer<QObject> mountedRoot = rootView;
  auto mounted = [mountedRoot] { return !mountedRoot.isNull(); };
  // A new DNS set-up changes what the pages lay out; a new width is AppRoot's.
  subscriptions_.push_back(ui::clearMeasureCacheOnChange(container, state::needSetupProvider,
                                                         *container.read(ui::uiFrameSchedulerProvider), mounted));

  // The root's layers outside in, from the media scope to the close shortcut.
  RootLayerSeams seams;
  // The seams are copied at this point, so setWindowEvents() has to be called before mount() to
  // have an effect on the listener.
  seams.windowEvents = windowEvents_;
  seams.shortcutWindow = &view;
  seams.font = host.font();
  seams.mounted = mounted;
  layers_ = std::make_unique<RootLayers>(container_, std::move(seams));
  layers_->build();
  // Hover and press resume rendering; the lifecycle reaches AppRoot.
  view.installEventFilter(this);
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QPointer<AppShell> self = this;
    // With `this` as the context object, Qt drops the connection when the shell is destroyed. The
    // root is looked up at each signal, not captured.
    connect(app, &QGuiApplication::applicationStateChanged, this, [self](Qt::ApplicationState s) {
      AppRoot* root = self ? self->root() : nullptr;
      if (!root) return;
      async::spawnGuarded(root->onLifecycleChanged(services::appLifecycleStateOf(s)), "AppRoot.onLifecycleChanged");
    });
  }

  if (ui::Navigator* navigator = ui::navigatorOf(*container.read(ui::navigatorKeyProvider))) {
    QPointer<AppShell> self = this;
    // The observer is added before the gate is pushed, so it is in place from the first page on.
    navigator->addObserver(std::make_shared<ui::AppRouteObserver>(&ui::AppRouteObserver::isWebLoginRoute,
                                                                  [self](bool open) {
                                                                    if (self) self->setWebLoginOpen(open);
                                                                  }));
    // The gate is the only page of the root navigator.
    navigator->pushPage(QUrl(QStringLiteral("qrc:/Qirvo/Shell/StartupGate.qml")));
  }
  if (QWidget* window = host.window()) {
    window->show();
    window->raise();
    window->activateWindow();
  }
  // Last, so the window is up even when a service it reads is not there yet;
  // a failure goes to the zone.
  startup_ = std::make_unique<AppShellStartup>(container);
  // The member is set before the work runs, so dispose() can reach the object even if this call
  // throws.
  startup_->startupWork();
  return true;
}

AppRoot* AppShell::root() const { return layers_ ? layers_->root() : nullptr; }

// Only a change is written to the view: true, true, false gives two property writes. The flag is
// kept even when the root view is gone.
void AppShell::setWebLoginOpen(bool open) {
  if (webLoginOpen_ == open) return;
  webLoginOpen_ = open;
  if (rootView_) rootView_->setProperty("loginRouteOpen", open);
}

bool AppShell::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
      if (AppRoot* r = root()) r->onHover();
      break;
    default:
      break;
  }
  // The base filter returns false, so the view still handles the event; the shell only listens.
  return QObject::eventFilter(watched, event);
}

// The layers are stopped but not freed, so layers() keeps returning them until the shell is
// destroyed, while the start-up work is freed at once.
void AppShell::dispose() {
  if (disposed_) return;
  disposed_ = true;
  // Inside out: the root's layers, then the start-up work (which starts the exit).
  if (layers_) layers_->dispose();
  if (startup_) startup_->dispose();
  startup_.reset();
  subscriptions_.clear();
}

}  // namespace qirvo::shell
