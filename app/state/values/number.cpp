#include "app/state/values/number.h"

#include <cmath>

namespace qirvo::state {

std::int64_t Number::toInt() const {
  if (isInteger()) return std::get<std::int64_t>(value_);
  const double d = std::trunc(std::get<double>(value_));
  if (std::isnan(d)) return 0;
  if (auto whole = records::realAsWhole(d)) return *whole;
  return d < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

std::optional<std::int64_t> Number::exactInteger() const {
  if (isInteger()) return std::get<std::int64_t>(value_);
  return records::realAsWhole(std::get<double>(value_));
}

bool Number::operator==(const Number& other) const {
  if (isInteger() && other.isInteger()) return std::get<std::int64_t>(value_) == std::get<std::int64_t>(other.value_);
  if (!isInteger() && !other.isInteger()) return records::realEqual(toDouble(), other.toDouble());
  // One whole, one real: equal only when the real is exactly that whole number.
  const Number& real = isInteger() ? other : *this;
  const Number& whole = isInteger() ? *this : other;
  auto exact = real.exactInteger();
  return exact && *exact == std::get<std::int64_t>(whole.value_);
}

}  // namespace qirvo::state

namespace qirvo::records {

std::size_t ValueTraits<state::Number>::hash(const state::Number& v) {
  if (auto whole = v.exactInteger()) return std::hash<long long>{}(*whole);
  return realHash(v.toDouble());
}

void ValueTraits<state::Number>::text(std::string& out, const state::Number& v) {
  if (v.isInteger())
    out += std::to_string(v.toInt());
  else
    appendReal(out, v.toDouble());
}

Json ValueTraits<state::Number>::toJson(const state::Number& v) {
  return v.isInteger() ? Json(v.toInt()) : Json(v.toDouble());
}

state::Number ValueTraits<state::Number>::fromJson(const Json& j) {
  if (j.is_number_unsigned()) {
    auto u = j.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return state::Number(static_cast<std::int64_t>(u));
    return state::Number(static_cast<double>(u));
  }
  if (j.is_number_integer()) return state::Number(j.get<std::int64_t>());
  if (j.is_number_float()) return state::Number(j.get<double>());
  wrongType("a number", j);
}

QVariant ValueTraits<state::Number>::toVariant(const state::Number& v) {
  return v.isInteger() ? QVariant::fromValue(static_cast<qlonglong>(v.toInt())) : QVariant(v.toDouble());
}

}  // namespace qirvo::records
