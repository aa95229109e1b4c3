#pragma once
// The settled result of an asynchronous operation: a value or the exception it
// ended with.
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace qirvo::async {

template <typename T>
class Outcome {
 public:
  static Outcome success(T value) {
    Outcome o;
    o.value_.emplace(std::move(value));
    return o;
  }
  static Outcome failure(std::exception_ptr error) {
    Outcome o;
    o.error_ = std::move(error);
    return o;
  }

  bool hasValue() const { return value_.has_value(); }
  bool hasError() const { return error_ != nullptr; }
  const std::exception_ptr& error() const { return error_; }
  // The value, or the stored exception rethrown.
  T& value() & {
    if (error_) std::rethrow_exception(error_);
    return *value_;
  }
  const T& value() const& {
    if (error_) std::rethrow_exception(error_);
    return *value_;
  }
  T value() && {
    if (error_) std::rethrow_exception(error_);
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
  std::exception_ptr error_;
};

template <>
class Outcome<void> {
 public:
  static Outcome success() { return {}; }
  static Outcome failure(std::exception_ptr error) {
    Outcome o;
    o.error_ = std::move(error);
    return o;
  }
  bool hasValue() const { return error_ == nullptr; }
  bool hasError() const { return error_ != nullptr; }
  const std::exception_ptr& error() const { return error_; }
  void value() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::exception_ptr error_;
};

}  // namespace qirvo::async
