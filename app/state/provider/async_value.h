// The state of an asynchronous provider: loading, data, or an error. A new
// load keeps the previous data and the previous error beside the loading mark
// (and an error keeps the last data too), so a screen can keep showing what it
// showed; isRefreshing tells a load started by invalidation from isReloading, a
// load started because a watched dependency changed.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "app/state/records/value_traits.h"

namespace qirvo::state {

template <class T>
class AsyncValue {
 public:
  enum class Kind { loading, data, error };

  static AsyncValue loading() { return AsyncValue(Kind::loading); }
  static AsyncValue data(T value) {
    AsyncValue v(Kind::data);
    v.value_ = std::move(value);
    return v;
  }
  static AsyncValue error(std::exception_ptr error, std::string stackTrace = {}) {
    AsyncValue v(Kind::error);
    v.error_ = std::move(error);
    v.stackTrace_ = std::move(stackTrace);
    return v;
  }

  // A load that keeps this value's data and error; refresh = invalidated,
  // reload = a dependency changed.
  AsyncValue toLoading(bool refresh) const {
    AsyncValue v(Kind::loading);
    v.value_ = value_;
    v.error_ = error_;
    v.stackTrace_ = stackTrace_;
    v.refreshing_ = refresh;
    v.reloading_ = !refresh;
    return v;
  }
  // An error that keeps the previous data.
  AsyncValue withPrevious(const AsyncValue& previous) const {
    AsyncValue v = *this;
    if (!v.value_) v.value_ = previous.value_;
    return v;
  }

  Kind kind() const { return kind_; }
  bool isLoading() const { return kind_ == Kind::loading; }
  // Failed, or loading again after a failure.
  bool hasError() const { return error_ != nullptr; }
  bool hasValue() const { return value_.has_value(); }
  // Loading again with a previous result (data or error) still held.
  bool isRefreshing() const { return isLoading() && refreshing_ && (hasValue() || hasError()); }
  bool isReloading() const { return isLoading() && reloading_ && (hasValue() || hasError()); }
  // The data, or the previous data while loading or failed; none when never loaded.
  const T* valueOrNull() const { return value_ ? &*value_ : nullptr; }
  // The data; rethrows the error (also the previous one while loading without
  // data), and fails while loading without either.
  const T& requireValue() const {
    if (kind_ == Kind::error || (!value_ && error_)) std::rethrow_exception(error_);
    if (!value_) throw std::logic_error("AsyncValue: no value while loading");
    return *value_;
  }
  std::exception_ptr error() const { return error_; }
  const std::string& stackTrace() const { return stackTrace_; }

  friend bool operator==(const AsyncValue& a, const AsyncValue& b) {
    if (a.kind_ != b.kind_ || a.refreshing_ != b.refreshing_ || a.reloading_ != b.reloading_ ||
        a.error_ != b.error_ || a.value_.has_value() != b.value_.has_value())
      return false;
    if (!a.value_) return true;
    if constexpr (records::HasValueTraits<T>)
      return records::ValueTraits<T>::equal(*a.value_, *b.value_);
    else
      return *a.value_ == *b.value_;
  }

 private:
  explicit AsyncValue(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::optional<T> value_;
  std::exception_ptr error_;
  std::string stackTrace_;
  bool refreshing_ = false;
  bool reloading_ = false;
};

}  // namespace qirvo::state
