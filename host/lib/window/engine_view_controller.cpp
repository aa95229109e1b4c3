#include "host/lib/window/engine_view_controller.h"

#include <QTimer>

namespace qirvo::host {

EngineViewController::EngineViewController(EngineEntryPoint entryPoint, QWidget* parent) : QQuickWidget(parent) {
  setObjectName(QStringLiteral("engineView"));
  setResizeMode(QQuickWidget::SizeRootObjectToView);
  QTimer::singleShot(0, this, [this, entryPoint = std::move(entryPoint)] {
    if (entryPoint) entryPoint(*this);
    entryPointRan_ = true;
    emit entryPointFinished();
  });
}

PluginRegistrar EngineViewController::registrarForPlugin(const QString& pluginName) {
  registeredPlugins_ << pluginName;
  return PluginRegistrar{channels_, pluginName};
}

}  // namespace qirvo::host
