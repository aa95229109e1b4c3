// How QML sees providers: one ProviderValue item per provider value.
//
//   C++ (once per engine):  registerProviderQmlTypes();
//                           auto* scope = new ProviderScope(container, engine);
//                           scope->expose(runtimeAppStateProvider);
//   QML:                    import Qirvo.State
//                           ProviderValue { id: state; provider: "runtimeAppStateProvider" }
//                           Text { text: state.value.label }
//                           visible: state.value.viewMode === "desktop"   // enums as their names
//                           Enums.ViewMode.desktop                        // the enum itself (2)
//
// The value is converted by the record kit (records become maps with their
// field names, enums their names). The item listens while it exists, so an
// auto-dispose provider lives as long as some item shows it.
#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <map>

#include "app/state/provider/provider.h"

namespace qirvo::state {

class ProviderScope : public QObject {
  Q_OBJECT
 public:
  using OnChange = std::function<void(const QVariant&)>;
  using Binder = std::function<ProviderSubscription(ProviderContainer&, OnChange)>;

  // Owned by the engine; the container must outlive the engine's items.
  ProviderScope(ProviderContainer& container, QQmlEngine& engine);

  template <class P>
  void expose(const P& provider) {
    binders_[QString::fromStdString(provider.name())] = [provider](ProviderContainer& c, OnChange onChange) {
      using T = typename P::State;
      return c.listen(
          provider, [onChange](const T*, const T& next) { onChange(records::toVariant(next)); },
          ListenOptions::immediately());
    };
  }

  ProviderSubscription bind(const QString& name, OnChange onChange);
  static ProviderScope* of(const QObject* qmlObject);
  // For view models made by QML, which reach their container through their engine.
  ProviderContainer& container() const { return container_; }

 private:
  ProviderContainer& container_;
  std::map<QString, Binder> binders_;
};

class ProviderValue : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QString provider READ provider WRITE setProvider NOTIFY providerChanged)
  Q_PROPERTY(QVariant value READ value NOTIFY valueChanged)

 public:
  explicit ProviderValue(QObject* parent = nullptr);

  QString provider() const { return provider_; }
  void setProvider(const QString& name);
  QVariant value() const { return value_; }

  void classBegin() override {}
  void componentComplete() override;

 signals:
  void providerChanged();
  void valueChanged();

 private:
  void rebind();
  QString provider_;
  QVariant value_;
  bool complete_ = false;
  ProviderSubscription subscription_;
};

// Registers ProviderValue and the enumerations (Enums, enum_meta.h) under
// "Qirvo.State" 1.0.
void registerProviderQmlTypes();

}  // namespace qirvo::state
