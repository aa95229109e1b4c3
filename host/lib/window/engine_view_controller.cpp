#include "host/lib/window/engine_view_controller.h"

#include <QQuickView>
#include <QTimer>
#include <QVBoxLayout>

namespace qirvo::host {

EngineViewController::EngineViewController(EngineEntryPoint entryPoint, QWidget* parent)
    : QWidget(parent), view_(new QQuickView) {
  setObjectName(QStringLiteral("engineView"));
  view_->setObjectName(QStringLiteral("engineWindow"));
  view_->setResizeMode(QQuickView::SizeRootObjectToView);
  QWidget* container = QWidget::createWindowContainer(view_, this);
  container->setObjectName(QStringLiteral("engineWindowContainer"));
  // Focus given to this widget (the main window activated, a tab into it)
  // moves on to the window, where the interface takes the keys.
  container->setFocusPolicy(Qt::StrongFocus);
  setFocusProxy(container);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(container);
  QTimer::singleShot(0, this, [this, entryPoint = std::move(entryPoint)] {
    if (entryPoint) entryPoint(*this);
    entryPointRan_ = true;
    emit entryPointFinished();
  });
}

QQmlEngine* EngineViewController::engine() const { return view_->engine(); }

PluginRegistrar EngineViewController::registrarForPlugin(const QString& pluginName) {
  registeredPlugins_ << pluginName;
  return PluginRegistrar{channels_, pluginName};
}

}  // namespace qirvo::host
