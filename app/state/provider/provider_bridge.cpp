/*
 * Looks up a stored binder by provider name and selection, and keeps a QML item's value in step
 * with the subscription it opens. The scope hangs off the engine as a named child, which is how an
 * item finds it. Setters only record names until the item is complete; after that, each change
 * drops the old subscription and binds again.
 */
#include "app/state/provider/provider_bridge.h"

#include "app/state/enums/enum_meta.h"

#include <QQmlContext>
#include <QtQml>

namespace qirvo::state {

ProviderScope::ProviderScope(ProviderContainer& container, QQmlEngine& engine)
    : QObject(&engine), container_(container) {
  // `of()` finds the scope by this exact name among the engine's direct children, so both literals
  // must match.
  setObjectName(QStringLiteral("qirvoProviderScope"));
}

ProviderSubscription ProviderScope::bind(const QString& provider, const QString& selection, OnChange onChange) {
  auto it = binders_.find({provider, selection});
  if (it == binders_.end()) {
    if (selection.isEmpty())
      qWarning("[PROVIDER] QML asked for %s, which is not exposed", qPrintable(provider));
    else
      qWarning("[PROVIDER] QML asked for %s of %s, which is not exposed", qPrintable(selection), qPrintable(provider));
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

void ProviderValue::setSelection(const QString& name) {
  if (name == selection_) return;
  selection_ = name;
  emit selectChanged();
  if (complete_) rebind();
}

// Binding waits until here so that provider and select are both set; earlier, the first one
// assigned would bind a half-described pair.
void ProviderValue::componentComplete() {
  complete_ = true;
  rebind();
}

void ProviderValue::rebind() {
  subscription_.close();
  ProviderScope* scope = ProviderScope::of(this);
  bool bound = false;
  if (scope && !provider_.isEmpty()) {
    subscription_ = scope->bind(provider_, selection_, [this](const QVariant& v) {
      value_ = v;
      emit valueChanged();
    });
    // The binders listen immediately, so value_ may already be filled by now.
    bound = subscription_.active();
  }
  // A value from the binding left behind would pass for this one's.
  if (!bound && value_.isValid()) {
    value_ = QVariant();
    emit valueChanged();
  }
}

void registerProviderQmlTypes() {
  qmlRegisterTypesAndRevisions<ProviderValue>("Qirvo.State", 1);
  enums::registerEnumQmlType("Qirvo.State", 1, 0);
}

}  // namespace qirvo::state
