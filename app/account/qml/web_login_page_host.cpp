/*
 * Ties the login page's state to the QML item that shows it. When the item is complete it builds
 * the page state with a factory that makes the web runtime from the glue, and then starts it. In
 * the TV layout it also filters the application's key events into a key handler, whose taps come
 * back through touchWebView() as touch events on the window. The page state owns the runtime, and
 * this item only watches it.
 */
#include "app/account/qml/web_login_page_host.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointingDevice>
#include <QQuickWindow>

#include "app/shell/logging/app_logger.h"
#include "app/state/provider/provider_container.h"
#include "app/ui/dialogs/text_input_dialog.h"
#include "app/ui/navigation/nav_attached.h"
#include "app/ui/messages/app_message_overlay_state.h"

namespace qirvo::account {

WebLoginPageHost::WebLoginPageHost(QQuickItem* parent) : QQuickItem(parent) {}

namespace {

// The touch screen the synthetic taps come from.
const QPointingDevice* tapDevice() {
  // Static because touch events keep a pointer to their device, which has to outlive them.
  static const QPointingDevice device(QStringLiteral("qirvo-tv-tap"), 99999, QInputDevice::DeviceType::TouchScreen,
                                      QPointingDevice::PointerType::Finger,
                                      QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 0);
  return &device;
}

QCoro::Task<std::optional<QString>> enterFieldText(ui::ViewContextPtr context, QString label, QString value,
                                                   bool password, bool email) {
  // Asks for a field's text in a dialog. Null means no dialog could be shown or it closed without
  // a result; a confirmed empty text comes back as an empty string, so a field can be cleared.
  if (!context || !context->mounted()) co_return std::nullopt;
  auto model = ui::makeDialogModel<ui::WebFieldInputDialogModel>(std::move(label), std::move(value), password, email);
  ui::DialogBuilder builder = [model](ui::ViewContext&) { return ui::webFieldInputDialogContent(*model); };
  const std::optional<QVariant> result = co_await context->pushBuiltDialog(std::move(builder), {});
  if (!result || !result->isValid()) co_return std::nullopt;
  co_return result->toString();
}

}  // namespace

WebLoginPageHost::~WebLoginPageHost() {
  // The filter goes first so that no key arrives during teardown, then the key handler, which
  // holds a plain pointer to the page state, and only then the page state.
  if (tvKeys_) qApp->removeEventFilter(this);
  tvKeys_.reset();
  // Disposing releases the runtime, which deletes the web view before the
  // items below this one go.
  if (page_) page_->dispose();
  page_.reset();
}

void WebLoginPageHost::setGlue(QQuickItem* glue) {
  if (glue_ == glue) return;
  glue_ = glue;
  emit glueChanged();
}

qint64 WebLoginPageHost::renderProcessPid() const { return runtime_ ? runtime_->renderProcessPid() : 0; }

// Waits for completion because the glue and the view context come from QML and aren't there yet in
// the constructor.
void WebLoginPageHost::componentComplete() {
  QQuickItem::componentComplete();
  const ui::ViewContextPtr context = ui::viewContextOf(this);
  state::ProviderContainer* container = context ? context->providerContainer() : nullptr;
  if (!container) {
    shell::AppLogger::logWarning(QString::fromLatin1(kWebViewTag), QStringLiteral("WebLoginPage: no provider container"));
    return;
  }
  const QPointer<WebLoginPageHost> self(this);
  // The factory holds a guarded pointer, since it may be called after this item is gone; it then
  // gives no runtime.
  page_ = createWebLoginPageState(*container, context, [self]() -> std::unique_ptr<WebLoginRuntime> {
    if (!self || !self->glue_) return nullptr;
    auto runtime = std::make_unique<WebEngineLoginRuntime>(self->glue_);
    self->runtime_ = runtime.get();
    // The glue gets the runtime as a property, through which its handlers can call back.
    self->glue_->setProperty("runtime", QVariant::fromValue(static_cast<QObject*>(runtime.get())));
    return runtime;
  });
  if (page_->isTV()) {
    WebLoginTvKeyDependencies keys;
    keys.enterText = [context](QString label, QString value, bool password, bool email) {
      return enterFieldText(context, std::move(label), std::move(value), password, email);
    };
    keys.touch = [self](QPointF at, bool press) { return self && self->touchWebView(at, press); };
    keys.timers = container->read(ui::uiTimerFactoryProvider);
    tvKeys_ = std::make_unique<WebLoginTvKeyHandler>(page_.get(), std::move(keys));
    qApp->installEventFilter(this);
  }
  // Announced before start(), so that bindings already see the page when its first changes come.
  emit pageChanged();
  page_->start();
}

bool WebLoginPageHost::eventFilter(QObject* watched, QEvent* event) {
  // An application filter sees the same key again for each object it is delivered to. Taking it
  // only at the window handles it once.
  if (!tvKeys_ || !watched->isWindowType()) return false;
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  if (window() != watched) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  TvKeyEvent e;
  e.key = key->key();
  // A held key sends presses marked as auto-repeat, which become repeat; a release is up even when
  // marked so.
  e.type = event->type() == QEvent::KeyRelease ? TvKeyEvent::up
           : key->isAutoRepeat()              ? TvKeyEvent::repeat
                                              : TvKeyEvent::down;
  return tvKeys_->handleTvKey(e);
}

// One touch point at a point of the web view box, into the window's own input
// handling, as a finger would.
bool WebLoginPageHost::touchWebView(QPointF at, bool press) {
  QQuickItem* view = runtime_ ? runtime_->webView() : nullptr;
  QQuickWindow* win = view ? view->window() : nullptr;
  if (!view || !win || view->width() <= 0 || view->height() <= 0) return false;
  const QPointF scene = view->mapToScene(at);
  const QPointF global = view->mapToGlobal(at);
  // Press and release carry the same point id, so the window pairs them as one tap.
  QEventPoint point(99999, press ? QEventPoint::Pressed : QEventPoint::Released, scene, global);
  QTouchEvent touch(press ? QEvent::TouchBegin : QEvent::TouchEnd, tapDevice(), Qt::NoModifier, {point});
  // Delivered before the call returns, so the event can live on the stack. The true below says
  // that it was sent, not that something accepted it.
  QCoreApplication::sendEvent(win, &touch);
  return true;
}

}  // namespace qirvo::account
