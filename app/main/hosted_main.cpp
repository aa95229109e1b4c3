#include "app/main/hosted_main.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include "app/shell/timers/rendered_frame_scheduler.h"
#include "app/state/async/timer_factory.h"
#include "app/state/derived/settings_providers.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/format/measure.h"
#include "app/ui/format/measure_cache_reset.h"
#include "app/ui/late_frame_scheduler.h"
#include "app/ui/navigation/app_route_observer.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/quick_setup.h"
#include "app/ui/user_interface_context.h"

Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)

namespace qirvo::app {

namespace {

// What the hosted interface keeps for the life of the view: its container and
// the timers its frame scheduler runs on.
class HostedUi : public QObject {
 public:
  explicit HostedUi(QObject* parent) : QObject(parent) {}
  ~HostedUi() override {
    measureReset = {};
    container.dispose();
  }
  async::SystemTimerFactory timers;
  state::ProviderContainer container;
  state::ProviderSubscription measureReset;
};

}  // namespace

void hostedMain(QQuickWidget& view, const HostedStart& start) {
  ui::prepareQuickUi();
  auto* hosted = new HostedUi(&view);
  state::ProviderContainer& container = hosted->container;
  new state::ProviderScope(container, *view.engine());
  container.read(ui::uiFrameSchedulerProvider)
      ->bind(std::make_shared<shell::RenderedFrameScheduler>(shell::quickWidgetFrameSource(&view), nullptr,
                                                             hosted->timers));
  view.engine()->addImportPath(QStringLiteral("qrc:/"));

  auto* component = new QQmlComponent(view.engine(), QUrl(QStringLiteral("qrc:/Qirvo/Ui/qml/RootView.qml")), &view);
  QObject* root = component->createWithInitialProperties(
      {{QStringLiteral("navigatorKey"), QVariant::fromValue(container.read(ui::navigatorKeyProvider).get())}},
      view.engine()->rootContext());
  if (!root) {
    qWarning("[APP] root view failed: %s", qPrintable(component->errorString()));
    return;
  }
  view.setResizeMode(QQuickWidget::SizeRootObjectToView);
  view.setContent(component->url(), component, root);
  // Dialogs become available after the first frame.
  container.read(ui::navigatorAttachedProvider);
  // Heights measured before the first page builds use the view's fonts.
  container.readNotifier(ui::measureProvider)
      ->set(std::make_shared<ui::Measure>(ui::TextTheme::fromBase(view.font()), 1.0,
                                          container.read(ui::measureCacheProvider)));
  // A new DNS setup changes what the pages lay out: their heights are measured again.
  QPointer<QObject> mountedRoot = root;
  hosted->measureReset =
      ui::clearMeasureCacheOnChange(container, state::needSetupProvider, *container.read(ui::uiFrameSchedulerProvider),
                                    [mountedRoot] { return !mountedRoot.isNull(); });

  ui::Navigator* navigator = container.read(ui::navigatorKeyProvider)->navigator();
  if (!navigator) return;
  // The root tells its views whether the web login page is open (drawn at full scale then).
  QPointer<QObject> rootObject = root;
  navigator->addObserver(
      std::make_shared<ui::AppRouteObserver>(&ui::AppRouteObserver::isWebLoginRoute, [rootObject](bool open) {
        if (rootObject && rootObject->property("loginRouteOpen").toBool() != open)
          rootObject->setProperty("loginRouteOpen", open);
      }));
  navigator->pushPage(QUrl(QStringLiteral("qrc:/Qirvo/Ui/qml/StatusPage.qml")),
                        {{QStringLiteral("report"), start.startupReport},
                         {QStringLiteral("channels"), start.channels},
                         {QStringLiteral("plugins"), start.plugins}});
  if (QWidget* window = view.window()) {
    window->show();
    window->raise();
    window->activateWindow();
  }
}

}  // namespace qirvo::app
