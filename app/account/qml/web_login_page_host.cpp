#include "app/account/qml/web_login_page_host.h"

#include "app/shell/logging/app_logger.h"
#include "app/ui/navigation/nav_attached.h"

namespace qirvo::account {

WebLoginPageHost::WebLoginPageHost(QQuickItem* parent) : QQuickItem(parent) {}

WebLoginPageHost::~WebLoginPageHost() {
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

void WebLoginPageHost::componentComplete() {
  QQuickItem::componentComplete();
  const ui::ViewContextPtr context = ui::viewContextOf(this);
  state::ProviderContainer* container = context ? context->providerContainer() : nullptr;
  if (!container) {
    shell::AppLogger::logWarning(QString::fromLatin1(kWebViewTag), QStringLiteral("WebLoginPage: no provider container"));
    return;
  }
  const QPointer<WebLoginPageHost> self(this);
  page_ = createWebLoginPageState(*container, context, [self]() -> std::unique_ptr<WebLoginRuntime> {
    if (!self || !self->glue_) return nullptr;
    auto runtime = std::make_unique<WebEngineLoginRuntime>(self->glue_);
    self->runtime_ = runtime.get();
    self->glue_->setProperty("runtime", QVariant::fromValue(static_cast<QObject*>(runtime.get())));
    return runtime;
  });
  emit pageChanged();
  page_->start();
}

}  // namespace qirvo::account
