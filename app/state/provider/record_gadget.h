// Records as typed QML value types: RecordGadget<T> wraps one record, and its
// meta-object is made once per record type from the record's field list, so
// QML reads row.fieldName with the field's own type (a flag as bool, a whole
// number as int or qlonglong, a nested record as its own gadget, lists as
// arrays) and no record declares a property by hand.
//
//   QVariant v = gadgetVariant(traffic);      // QML: v.up, v.down
//   RecordGadget<Traffic>::staticMetaObject   // the generated meta-object
//
// Enumeration fields read as their value names, as the value bridge gives them.
// Callback fields are left out: QML cannot call them.
#pragma once

#include <QDateTime>
#include <QMetaObject>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <concepts>
#include <string>
#include <type_traits>
#include <vector>

#include "app/state/records/record.h"

namespace qirvo::state {

template <records::Record T>
class RecordGadget;

namespace gadget_detail {

struct GadgetProperty {
  const char* name;
  QMetaType type;
  int builtinId;  // 0 for a type of our own
};

// Known at compile time: asking a QMetaType for its id registers the type, and
// a gadget cannot be registered while meta-objects are still being made.
template <class P>
constexpr int builtinTypeId() {
  if constexpr (QMetaTypeId2<P>::IsBuiltIn)
    return QMetaTypeId2<P>::MetaType;
  else
    return 0;
}

// The tables a moc run writes for a read-only value type with these
// properties; the metacall reads property i into the storage it is given.
QMetaObject makeGadgetMetaObject(const std::string& className, const std::vector<GadgetProperty>& properties,
                                 QMetaType self, QMetaObject::Data::StaticMetacallFunction metacall);

template <class M>
inline constexpr bool isCallback = false;
template <class Sig>
inline constexpr bool isCallback<records::Callback<Sig>> = true;

}  // namespace gadget_detail

// How a field value reaches QML: the property's type and the conversion.
template <class M>
struct GadgetValue {
  using Type = QVariant;
  static QVariant convert(const M& v)
    requires records::QmlConvertible<M>
  {
    return records::toVariant(v);
  }
};

template <>
struct GadgetValue<bool> {
  using Type = bool;
  static bool convert(bool v) { return v; }
};

template <class M>
  requires(std::integral<M> && !std::same_as<M, bool> && !std::same_as<M, char>)
struct GadgetValue<M> {
  using Type = std::conditional_t<(sizeof(M) < sizeof(int) || (sizeof(M) == sizeof(int) && std::is_signed_v<M>)), int,
                                  qlonglong>;
  static Type convert(M v) { return static_cast<Type>(v); }
};

template <>
struct GadgetValue<double> {
  using Type = double;
  static double convert(double v) { return v; }
};

template <>
struct GadgetValue<std::string> {
  using Type = QString;
  static QString convert(const std::string& v) { return QString::fromStdString(v); }
};

template <>
struct GadgetValue<QString> {
  using Type = QString;
  static QString convert(const QString& v) { return v; }
};

template <>
struct GadgetValue<QDateTime> {
  using Type = QDateTime;
  static QDateTime convert(const QDateTime& v) { return v; }
};

template <enums::Enumeration E>
struct GadgetValue<E> {
  using Type = QString;
  static QString convert(E v) { return QString::fromUtf8(enums::enumName(v).data()); }
};

template <records::Record R>
struct GadgetValue<R> {
  using Type = RecordGadget<R>;
  static RecordGadget<R> convert(const R& v) { return RecordGadget<R>(v); }
};

template <class X>
struct GadgetValue<std::optional<X>> {
  using Type = QVariant;
  static QVariant convert(const std::optional<X>& v) {
    return v ? QVariant::fromValue(GadgetValue<X>::convert(*v)) : QVariant();
  }
};

template <class X>
struct GadgetValue<records::List<X>> {
  using Type = QVariantList;
  static QVariantList convert(const records::List<X>& v) {
    QVariantList out;
    out.reserve(static_cast<qsizetype>(v.size()));
    for (const X& e : v) out.append(QVariant::fromValue(GadgetValue<X>::convert(e)));
    return out;
  }
};

template <class X>
struct GadgetValue<records::Set<X>> {
  using Type = QVariantList;
  static QVariantList convert(const records::Set<X>& v) {
    QVariantList out;
    for (const X& e : v) out.append(QVariant::fromValue(GadgetValue<X>::convert(e)));
    return out;
  }
};

template <class K, class V, records::MapOrder O>
  requires records::TextKey<K>
struct GadgetValue<records::Map<K, V, O>> {
  using Type = QVariantMap;
  static QVariantMap convert(const records::Map<K, V, O>& m) {
    QVariantMap out;
    for (const auto& [k, v] : m)
      out.insert(QString::fromStdString(records::ValueTraits<records::Map<K, V, O>>::keyText(k)),
                 QVariant::fromValue(GadgetValue<V>::convert(v)));
    return out;
  }
};

// The value of a field as QML gets it, wrapped in a variant.
template <class M>
QVariant gadgetFieldVariant(const M& v) {
  return QVariant::fromValue(GadgetValue<M>::convert(v));
}

template <class T>
inline constexpr bool gadgetField = !gadget_detail::isCallback<T>;

// Qt's gadget protocol is written out here rather than by the macro, because
// moc cannot read templates: staticMetaObject, the check member and the helper
// type are what QMetaType looks for to treat the type as a gadget.
template <records::Record T>
class RecordGadget {
 public:
  static const QMetaObject staticMetaObject;
  void qt_check_for_QGADGET_macro();
  typedef void QtGadgetHelper;

  RecordGadget() = default;
  explicit RecordGadget(T record) : record_(std::move(record)) {}
  const T& record() const { return record_; }

  friend bool operator==(const RecordGadget& a, const RecordGadget& b) {
    return records::recordEqual(a.record_, b.record_);
  }

  // The QML-visible fields in declaration order.
  static std::vector<gadget_detail::GadgetProperty> properties() {
    std::vector<gadget_detail::GadgetProperty> out;
    records::forEachField<T>([&](const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::Type;
      if constexpr (gadgetField<M>) {
        using P = typename GadgetValue<M>::Type;
        out.push_back({f.name, QMetaType::fromType<P>(), gadget_detail::builtinTypeId<P>()});
      }
    });
    return out;
  }

 private:
  static void metacall(QObject* object, QMetaObject::Call call, int id, void** args) {
    if (call != QMetaObject::ReadProperty) return;
    const T& r = reinterpret_cast<const RecordGadget*>(object)->record_;
    int index = 0;
    records::forEachField<T>([&](const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::Type;
      if constexpr (gadgetField<M>) {
        if (index++ == id) {
          using P = typename GadgetValue<M>::Type;
          *static_cast<P*>(args[0]) = GadgetValue<M>::convert(r.*(f.member));
        }
      }
    });
  }
  static QMetaObject makeMetaObject() {
    // The class name is the type's full C++ name: Qt registers a gadget under
    // its class name, and two records may share a short name.
    const QMetaType self = QMetaType::fromType<RecordGadget>();
    return gadget_detail::makeGadgetMetaObject(self.name(), properties(), self, &RecordGadget::metacall);
  }

  T record_;
};

template <records::Record T>
const QMetaObject RecordGadget<T>::staticMetaObject = RecordGadget<T>::makeMetaObject();

// A record as a QML value: reads as an object with the record's fields.
template <records::Record T>
QVariant gadgetVariant(const T& record) {
  return QVariant::fromValue(RecordGadget<T>(record));
}

}  // namespace qirvo::state
