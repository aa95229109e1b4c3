// How QML sees providers: a ProviderValue item shows one selection of one
// provider's value, and tells its bindings only when that selection changes.
//
//   C++ (once per engine):
//     registerProviderQmlTypes();
//     auto* scope = new ProviderScope(container, engine);
//     scope->expose(runtimeAppStateProvider);               // the value, and each field by its name
//     scope->expose(runtimeAppStateProvider, "running",     // a value derived in C++, by the name given
//                   [](const AppState& s) { return s.vpnPhase == VpnPhase::started; });
//   QML:
//     import Qirvo.State
//     ProviderValue { id: phase; provider: "runtimeAppStateProvider"; select: "vpnPhase" }
//     ProviderValue { id: total; provider: "runtimeAppStateProvider"; select: "totalTraffic" }
//     ProviderValue { id: running; provider: "runtimeAppStateProvider"; select: "running" }
//     Text { text: total.value.up }                         // a record: its typed gadget
//     visible: phase.value === "started"                    // enums as their names
//     Enums.ViewMode.desktop                                // the enum itself (2)
//
// A traffic sample replaces the runtime state, yet neither item above hears of
// it: each selection is compared (record equality) with the one shown, and only
// a different one is converted and signalled. Values reach QML as the record
// gadgets give them (record_gadget.h): records as RecordGadget<T>, numbers,
// flags and texts as themselves, lists as arrays. Leaving `select` empty
// shows the whole value, which suits small providers; a large state that
// changes often (the runtime state) is read through selections.
//
// A page's view model is a C++ class of the page's QML module, with typed
// properties and change signals, fed by selections of its own:
//
//   class DashboardModel : public QObject, public QQmlParserStatus {
//     Q_OBJECT
//     QML_ELEMENT
//     Q_INTERFACES(QQmlParserStatus)
//     Q_PROPERTY(bool running READ running NOTIFY runningChanged)
//    public:
//     bool running() const { return running_; }
//     void classBegin() override {}
//     void componentComplete() override {
//       ProviderContainer& c = ProviderScope::of(this)->container();
//       runningSub_ = c.listen(
//           runtimeAppStateProvider.select([](const AppState& s) { return s.vpnPhase == VpnPhase::started; }),
//           [this](const bool*, bool v) { running_ = v; emit runningChanged(); }, ListenOptions::immediately());
//     }
//    signals:
//     void runningChanged();
//    private:
//     bool running_ = false;
//     ProviderSubscription runningSub_;
//   };
//   // QML: DashboardModel { id: model }   Switch { checked: model.running }
//
// The item listens while it exists, so an auto-dispose provider lives as long
// as some item shows it.
#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/state/provider/provider.h"
#include "app/state/provider/record_gadget.h"

namespace qirvo::state {

// A value QML can be handed through the record gadgets.
template <class M>
concept GadgetConvertible = requires(const M& v) { GadgetValue<M>::convert(v); };

class ProviderScope : public QObject {
  Q_OBJECT
 public:
  using OnChange = std::function<void(const QVariant&)>;
  using Binder = std::function<ProviderSubscription(ProviderContainer&, OnChange)>;

  // Owned by the engine; the container must outlive the engine's items.
  ProviderScope(ProviderContainer& container, QQmlEngine& engine);

  // The provider's whole value (select: ""), and for a record each field
  // that QML can read, selected by the field's name.
  template <class P>
  void expose(const P& provider) {
    using T = typename P::State;
    const QString name = QString::fromStdString(provider.name());
    binders_[{name, QString()}] = [provider](ProviderContainer& c, OnChange onChange) {
      return c.listen(
          provider, [onChange](const T*, const T& next) { onChange(gadgetFieldVariant(next)); },
          ListenOptions::immediately());
    };
    if constexpr (records::Record<T>) {
      records::forEachField<T>([&](const auto& f) {
        using M = typename std::remove_cvref_t<decltype(f)>::Type;
        if constexpr (gadgetField<M> && GadgetConvertible<M>) {
          const auto member = f.member;
          binders_[{name, QString::fromUtf8(f.name)}] =
              selectionBinder<P, M>(provider, [member](const T& value) { return value.*member; });
        }
      });
    }
  }

  // A value derived from the provider's by select, selected by this name (in
  // place of a field of the same name). Only a change of the derived value,
  // by record equality, reaches QML.
  template <class P, class F>
    requires std::invocable<F&, const typename P::State&>
  void expose(const P& provider, const QString& selection, F select) {
    using T = typename P::State;
    using S = std::remove_cvref_t<std::invoke_result_t<F&, const T&>>;
    static_assert(GadgetConvertible<S>, "a selection QML cannot read");
    binders_[{QString::fromStdString(provider.name()), selection}] =
        selectionBinder<P, S>(provider, std::function<S(const T&)>(std::move(select)));
  }

  // Follows the selection (empty: the whole value) of the provider exposed by
  // that name; nothing when it is not exposed.
  ProviderSubscription bind(const QString& provider, const QString& selection, OnChange onChange);
  static ProviderScope* of(const QObject* qmlObject);
  // For view models made by QML, which reach their container through their engine.
  ProviderContainer& container() const { return container_; }

 private:
  template <class P, class S>
  static Binder selectionBinder(const P& provider, std::function<S(const typename P::State&)> select) {
    using T = typename P::State;
    return [provider, select = std::move(select)](ProviderContainer& c, OnChange onChange) {
      // The selection shown, kept with the subscription: a new state whose
      // selection equals it is not converted and not signalled.
      auto shown = std::make_shared<std::optional<S>>();
      return c.listen(
          provider,
          [select, onChange = std::move(onChange), shown](const T*, const T& next) {
            S selected = select(next);
            if (*shown && sameValue(**shown, selected)) return;
            *shown = std::move(selected);
            onChange(gadgetFieldVariant(**shown));
          },
          ListenOptions::immediately());
    };
  }

  ProviderContainer& container_;
  std::map<std::pair<QString, QString>, Binder> binders_;  // (provider, selection)
};

class ProviderValue : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QString provider READ provider WRITE setProvider NOTIFY providerChanged)
  // A field's name or a derived value's; empty: the whole value.
  Q_PROPERTY(QString select READ selection WRITE setSelection NOTIFY selectChanged)
  Q_PROPERTY(QVariant value READ value NOTIFY valueChanged)

 public:
  explicit ProviderValue(QObject* parent = nullptr);

  QString provider() const { return provider_; }
  void setProvider(const QString& name);
  QString selection() const { return selection_; }
  void setSelection(const QString& name);
  QVariant value() const { return value_; }

  void classBegin() override {}
  void componentComplete() override;

 signals:
  void providerChanged();
  void selectChanged();
  void valueChanged();

 private:
  void rebind();
  QString provider_;
  QString selection_;
  QVariant value_;
  bool complete_ = false;
  ProviderSubscription subscription_;
};

// Registers ProviderValue and the enumerations (Enums, enum_meta.h) under
// "Qirvo.State" 1.0.
void registerProviderQmlTypes();

}  // namespace qirvo::state
