// Fields that compare by identity: objects without value equality of their own
// (a bounded list of samples, an icon component) and callbacks. Copies share
// the object, so a record copy stays equal; a new object is always a change.
//
//   Identity<BoundedList<Traffic>> traffics{std::make_shared<...>(...)};
//   Callback<void(QString)> onSearch{[](QString q) { ... }};
#pragma once

#include <functional>
#include <memory>
#include <typeinfo>

#include "app/state/records/value_traits.h"

namespace qirvo::records {

template <class T>
class Identity {
 public:
  Identity() = default;
  Identity(std::shared_ptr<const T> object) : object_(std::move(object)) {}
  template <class... Args>
  static Identity make(Args&&... args) {
    return Identity(std::make_shared<const T>(std::forward<Args>(args)...));
  }

  const T* get() const { return object_.get(); }
  const T& operator*() const { return *object_; }
  const T* operator->() const { return object_.get(); }
  explicit operator bool() const { return static_cast<bool>(object_); }
  const std::shared_ptr<const T>& shared() const { return object_; }

 private:
  std::shared_ptr<const T> object_;
};

// A function value; equal only to copies of itself (the same bound function).
template <class Sig>
class Callback {
 public:
  Callback() = default;
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, Callback> && std::is_constructible_v<std::function<Sig>, F>)
  Callback(F&& f) : fn_(std::make_shared<const std::function<Sig>>(std::forward<F>(f))) {}

  explicit operator bool() const { return fn_ && *fn_; }
  template <class... Args>
  decltype(auto) operator()(Args&&... args) const {
    return (*fn_)(std::forward<Args>(args)...);
  }
  const void* identity() const { return fn_.get(); }

 private:
  std::shared_ptr<const std::function<Sig>> fn_;
};

template <class T>
struct ValueTraits<Identity<T>> {
  static bool equal(const Identity<T>& a, const Identity<T>& b) { return a.get() == b.get(); }
  static std::size_t hash(const Identity<T>& v) { return v ? std::hash<const void*>{}(v.get()) : kNullHash; }
  // The contents when they have a text form of their own, otherwise a marker.
  static void text(std::string& out, const Identity<T>& v) {
    if (!v) {
      out += "null";
    } else if constexpr (HasValueTraits<T>) {
      ValueTraits<T>::text(out, *v);
    } else {
      out += "Instance";
    }
  }
  static QVariant toVariant(const Identity<T>& v) {
    if constexpr (QmlConvertible<T>)
      return v ? ValueTraits<T>::toVariant(*v) : QVariant();
    else
      return QVariant();
  }
  static std::string typeName() {
    if constexpr (requires { ValueTraits<T>::typeName(); })
      return ValueTraits<T>::typeName();
    else
      return "Object";
  }
};

template <class Sig>
struct ValueTraits<Callback<Sig>> {
  static bool equal(const Callback<Sig>& a, const Callback<Sig>& b) { return a.identity() == b.identity(); }
  static std::size_t hash(const Callback<Sig>& v) {
    return v.identity() ? std::hash<const void*>{}(v.identity()) : kNullHash;
  }
  static void text(std::string& out, const Callback<Sig>& v) { out += v.identity() ? "Closure" : "null"; }
  static QVariant toVariant(const Callback<Sig>&) { return QVariant(); }
  static std::string typeName() { return "Function"; }
};

}  // namespace qirvo::records
