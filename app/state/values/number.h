// A number that keeps whether it was written as a whole number or a real, as
// the core's traffic figures do: 5 stays 5 and 5.0 stays 5.0 in JSON and in
// the text form, while equality and hash go by numeric value (5 equals 5.0).
#pragma once

#include <cstdint>
#include <variant>

#include "app/state/records/value_traits.h"

namespace qirvo::state {

class Number {
 public:
  constexpr Number() = default;
  template <class I>
    requires(std::integral<I> && !std::same_as<I, bool>)
  constexpr Number(I value) : value_(static_cast<std::int64_t>(value)) {}
  constexpr Number(double value) : value_(value) {}

  constexpr bool isInteger() const { return std::holds_alternative<std::int64_t>(value_); }
  constexpr double toDouble() const {
    return isInteger() ? static_cast<double>(std::get<std::int64_t>(value_)) : std::get<double>(value_);
  }
  // Reals are truncated toward zero; beyond the 64-bit range they saturate, NaN gives 0.
  std::int64_t toInt() const;
  // The whole-number value when the number is one (also 5.0), for hashing.
  std::optional<std::int64_t> exactInteger() const;

  bool operator==(const Number& other) const;

 private:
  std::variant<std::int64_t, double> value_{std::int64_t{0}};
};

}  // namespace qirvo::state

namespace qirvo::records {

template <>
struct ValueTraits<state::Number> {
  static bool equal(const state::Number& a, const state::Number& b) { return a == b; }
  static std::size_t hash(const state::Number& v);
  static void text(std::string& out, const state::Number& v);
  static Json toJson(const state::Number& v);
  static state::Number fromJson(const Json& j);
  static QVariant toVariant(const state::Number& v);
  static std::string typeName() { return "num"; }
};

}  // namespace qirvo::records
