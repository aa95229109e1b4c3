// A whole number read the way the core and the configuration patch write
// theirs: any JSON number, truncated toward zero (7890.9 reads as 7890). A text
// or any other kind still fails. It converts to and from std::int64_t
// implicitly, so fields of this kind read and compare like plain integers.
#pragma once

#include <cstdint>

#include "app/state/records/value_traits.h"

namespace qirvo::state {

struct TruncatingInt {
  std::int64_t value = 0;
  constexpr TruncatingInt() = default;
  constexpr TruncatingInt(std::int64_t v) : value(v) {}
  constexpr operator std::int64_t() const { return value; }
};

// The integer part of a JSON number; throws records::DecodeError for another
// kind or a value outside the 64-bit range.
std::int64_t truncatedJsonInteger(const records::Json& j);

}  // namespace qirvo::state

namespace qirvo::records {

template <>
struct ValueTraits<state::TruncatingInt> {
  static bool equal(state::TruncatingInt a, state::TruncatingInt b) { return a.value == b.value; }
  static std::size_t hash(state::TruncatingInt v) { return std::hash<long long>{}(v.value); }
  static void text(std::string& out, state::TruncatingInt v) { out += std::to_string(v.value); }
  static Json toJson(state::TruncatingInt v) { return Json(v.value); }
  static state::TruncatingInt fromJson(const Json& j) { return state::truncatedJsonInteger(j); }
  static QVariant toVariant(state::TruncatingInt v) { return QVariant::fromValue(static_cast<qlonglong>(v.value)); }
  static std::string typeName() { return "int"; }
};

}  // namespace qirvo::records
