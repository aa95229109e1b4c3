#include "app/state/provider/provider_bridge.h"

#include "app/state/enums/enum_meta.h"

#include <QQmlContext>
#include <QtQml>

namespace qirvo::state {

ProviderScope::ProviderScope(ProviderContainer& container, QQmlEngine& engine)
    : QObject(&engine), container_(container) {
  setObjectName(QStringLiteral("qirvoProviderScope"));
}

ProviderSubscription ProviderScope::bind(const QString& name, OnChange onChange) {
  auto it = binders_.find(name);
  if (it == binders_.end()) {
    qWarning("[PROVIDER] QML asked for %s, which is not exposed", qPrintable(name));
    return {};
  }
  return it->second(container_, std::move(onChange));
}

ProviderScope* ProviderScope::of(const QObject* qmlObject) {
  QQmlEngine* engine = qmlEngine(qmlObject);
  return engine ? engine->findChild<ProviderScope*>(QStringLiteral("qirvoProviderScope"), Qt::FindDirectChildrenOnly)
                : nullptr;
}

ProviderValue::ProviderValue(QObject* parent) : QObject(parent) {}

void ProviderValue::setProvider(const QString& name) {
  if (name == provider_) return;
  provider_ = name;
  emit providerChanged();
  if (complete_) rebind();
}

void ProviderValue::componentComplete() {
  complete_ = true;
  rebind();
}

void ProviderValue::rebind() {
  subscription_.close();
  ProviderScope* scope = ProviderScope::of(this);
  if (!scope || provider_.isEmpty()) return;
  subscription_ = scope->bind(provider_, [this](const QVariant& v) {
    value_ = v;
    emit valueChanged();
  });
}

void registerProviderQmlTypes() {
  qmlRegisterTypesAndRevisions<ProviderValue>("Qirvo.State", 1);
  enums::registerEnumQmlType("Qirvo.State", 1, 0);
}

}  // namespace qirvo::state
