// How each kind of field value compares, hashes, prints, maps to JSON and to
// QML. Records, collections and open JSON values add their own traits in their
// headers; a type of one's own can join by specialising ValueTraits<T>.
#pragma once

#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <nlohmann/json.hpp>

#include "app/state/enums/enum_kit.h"
#include "app/state/records/real_text.h"

namespace qirvo::records {

using Json = nlohmann::ordered_json;

// A record (or value) could not be read from JSON. The text names the record,
// the field and the rejected entry.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr std::size_t mixHash(std::size_t seed, std::size_t h) {
  return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}
inline constexpr std::size_t kNullHash = 0x6e756c6cULL;

template <class T>
struct ValueTraits;  // specialised per kind below and in the other headers

template <class T>
concept HasValueTraits = requires(const T& v, std::string& out) {
  { ValueTraits<T>::equal(v, v) } -> std::same_as<bool>;
  { ValueTraits<T>::hash(v) } -> std::convertible_to<std::size_t>;
  ValueTraits<T>::text(out, v);
};

template <class T>
concept JsonMappable = requires(const T& v, const Json& j) {
  { ValueTraits<T>::toJson(v) } -> std::same_as<Json>;
  { ValueTraits<T>::fromJson(j) } -> std::same_as<T>;
};

template <class T>
concept QmlConvertible = requires(const T& v) {
  { ValueTraits<T>::toVariant(v) } -> std::same_as<QVariant>;
};

// ---- free helpers used everywhere -------------------------------------------
template <HasValueTraits T>
bool deepEqual(const T& a, const T& b) {
  return ValueTraits<T>::equal(a, b);
}
template <HasValueTraits T>
std::size_t deepHash(const T& v) {
  return ValueTraits<T>::hash(v);
}
template <HasValueTraits T>
void appendText(std::string& out, const T& v) {
  ValueTraits<T>::text(out, v);
}
template <HasValueTraits T>
std::string toText(const T& v) {
  std::string out;
  ValueTraits<T>::text(out, v);
  return out;
}
template <class T>
std::string typeName() {
  return ValueTraits<T>::typeName();
}
template <JsonMappable T>
Json toJson(const T& v) {
  return ValueTraits<T>::toJson(v);
}
// Kinds whose traits also read from an rvalue (taking its contents instead of
// copying them) say so with movesFromJson.
template <class T>
concept MovesFromJson = requires { ValueTraits<T>::movesFromJson; };

template <class T>
T decodeMoving(Json&& j) {
  if constexpr (MovesFromJson<T>)
    return ValueTraits<T>::fromJson(std::move(j));
  else
    return ValueTraits<T>::fromJson(std::as_const(j));
}

template <JsonMappable T>
T fromJson(const Json& j) {
  return ValueTraits<T>::fromJson(j);
}
template <JsonMappable T>
T fromJson(Json&& j) {
  return decodeMoving<T>(std::move(j));
}
template <QmlConvertible T>
QVariant toVariant(const T& v) {
  return ValueTraits<T>::toVariant(v);
}

// Function objects for hash containers keyed by values of these kinds.
template <class T>
struct DeepHash {
  std::size_t operator()(const T& v) const { return ValueTraits<T>::hash(v); }
};
template <class T>
struct DeepEq {
  bool operator()(const T& a, const T& b) const { return ValueTraits<T>::equal(a, b); }
};

inline std::string jsonKind(const Json& j) {
  return j.type_name();
}
[[noreturn]] inline void wrongType(const char* expected, const Json& j) {
  throw DecodeError(std::string("expected ") + expected + ", got " + jsonKind(j) + " " +
                    j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// ---- flags -------------------------------------------------------------------
template <>
struct ValueTraits<bool> {
  static bool equal(bool a, bool b) { return a == b; }
  static std::size_t hash(bool v) { return v ? 1231 : 1237; }
  static void text(std::string& out, bool v) { out += v ? "true" : "false"; }
  static Json toJson(bool v) { return Json(v); }
  static bool fromJson(const Json& j) {
    if (!j.is_boolean()) wrongType("a flag", j);
    return j.get<bool>();
  }
  static QVariant toVariant(bool v) { return QVariant(v); }
  static std::string typeName() { return "bool"; }
};

// ---- whole numbers -----------------------------------------------------------
// The one reading of "a number as a whole number". The range is checked on the
// real before any conversion: converting a real outside the 64-bit range (1e300,
// 2^63) to an integer is undefined.
inline constexpr double kTwoTo63 = 9223372036854775808.0;  // the first real past the 64-bit range

// The whole number a real holds exactly, when it is within the 64-bit range.
inline std::optional<std::int64_t> realAsWhole(double d) {
  if (!(d >= -kTwoTo63 && d < kTwoTo63)) return std::nullopt;  // also NaN
  if (d != std::trunc(d)) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// A JSON number that is a whole number within the 64-bit range: an integer,
// or a real holding one exactly (3.0, not 3.5). None for anything else.
inline std::optional<std::int64_t> jsonAsWhole(const Json& j) {
  if (j.is_number_unsigned()) {
    const auto u = j.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (j.is_number_integer()) return j.get<std::int64_t>();
  if (j.is_number_float()) return realAsWhole(j.get<double>());
  return std::nullopt;
}

template <class T>
  requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>)
struct ValueTraits<T> {
  static bool equal(T a, T b) { return a == b; }
  static std::size_t hash(T v) { return std::hash<long long>{}(static_cast<long long>(v)); }
  static void text(std::string& out, T v) { out += std::to_string(v); }
  static Json toJson(T v) { return Json(v); }
  static T fromJson(const Json& j) {
    // A whole value written as a real (3.0) is accepted; 3.5 is not.
    if (j.is_number_unsigned()) {
      if (std::in_range<T>(j.get<std::uint64_t>())) return static_cast<T>(j.get<std::uint64_t>());
    } else if (auto whole = jsonAsWhole(j)) {
      if (std::in_range<T>(*whole)) return static_cast<T>(*whole);
    }
    const bool whole = j.is_number_integer() || (j.is_number_float() && std::isfinite(j.get<double>()) &&
                                                 j.get<double>() == std::trunc(j.get<double>()));
    wrongType(whole ? "a whole number in range" : "a whole number", j);
  }
  static QVariant toVariant(T v) { return QVariant::fromValue(static_cast<qlonglong>(v)); }
  static std::string typeName() { return "int"; }
};

// ---- real numbers --------------------------------------------------------------
// Equal when bit-identical (so a NaN equals the same NaN) or numerically equal
// (so 0.0 equals -0.0); the hash folds -0.0 onto 0.0 to stay consistent.
inline bool realEqual(double a, double b) {
  return a == b || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
inline std::size_t realHash(double v) {
  if (v == 0) v = 0.0;
  return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(v));
}

template <>
struct ValueTraits<double> {
  static bool equal(double a, double b) { return realEqual(a, b); }
  static std::size_t hash(double v) { return realHash(v); }
  static void text(std::string& out, double v) { appendReal(out, v); }
  static Json toJson(double v) { return Json(v); }
  static double fromJson(const Json& j) {
    if (!j.is_number()) wrongType("a number", j);
    return j.get<double>();
  }
  static QVariant toVariant(double v) { return QVariant(v); }
  static std::string typeName() { return "double"; }
};

// ---- texts -------------------------------------------------------------------
template <>
struct ValueTraits<std::string> {
  static bool equal(const std::string& a, const std::string& b) { return a == b; }
  static std::size_t hash(const std::string& v) { return std::hash<std::string>{}(v); }
  static void text(std::string& out, const std::string& v) { out += v; }
  static Json toJson(const std::string& v) { return Json(v); }
  static std::string fromJson(const Json& j) {
    if (!j.is_string()) wrongType("a text", j);
    return j.get<std::string>();
  }
  static QVariant toVariant(const std::string& v) { return QVariant(QString::fromStdString(v)); }
  static std::string typeName() { return "String"; }
};

template <>
struct ValueTraits<QString> {
  static bool equal(const QString& a, const QString& b) { return a == b; }
  static std::size_t hash(const QString& v) { return qHash(v); }
  static void text(std::string& out, const QString& v) { out += v.toStdString(); }
  static Json toJson(const QString& v) { return Json(v.toStdString()); }
  static QString fromJson(const Json& j) {
    if (!j.is_string()) wrongType("a text", j);
    return QString::fromStdString(j.get_ref<const std::string&>());
  }
  static QVariant toVariant(const QString& v) { return QVariant(v); }
  static std::string typeName() { return "String"; }
};

// ---- points in time -----------------------------------------------------------
// Text form "2024-05-01 08:30:00.000" (local) or with a trailing "Z" (UTC); JSON
// is ISO 8601 with milliseconds.
template <>
struct ValueTraits<QDateTime> {
  static bool equal(const QDateTime& a, const QDateTime& b) { return a == b; }
  static std::size_t hash(const QDateTime& v) {
    return v.isValid() ? std::hash<qint64>{}(v.toMSecsSinceEpoch()) : kNullHash;
  }
  static void text(std::string& out, const QDateTime& v) {
    if (!v.isValid()) {
      out += "null";
      return;
    }
    out += v.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString();
    if (v.timeSpec() == Qt::UTC) out += 'Z';
  }
  static Json toJson(const QDateTime& v) {
    if (!v.isValid()) return Json();
    return Json(v.toString(Qt::ISODateWithMs).toStdString());
  }
  static QDateTime fromJson(const Json& j) {
    if (!j.is_string()) wrongType("a date and time", j);
    QDateTime t = QDateTime::fromString(QString::fromStdString(j.get_ref<const std::string&>()), Qt::ISODateWithMs);
    if (!t.isValid()) wrongType("an ISO 8601 date and time", j);
    return t;
  }
  static QVariant toVariant(const QDateTime& v) { return QVariant(v); }
  static std::string typeName() { return "DateTime"; }
};

// ---- enumerations -----------------------------------------------------------------
template <enums::Enumeration E>
struct ValueTraits<E> {
  static bool equal(E a, E b) { return a == b; }
  static std::size_t hash(E v) {
    return mixHash(std::hash<std::string_view>{}(enums::enumTypeName<E>()), static_cast<std::size_t>(v));
  }
  static void text(std::string& out, E v) { out += enums::enumText(v); }
  static Json toJson(E v) { return enums::enumToJson<Json>(v); }
  static E fromJson(const Json& j) {
    if (auto v = enums::enumFromJson<E>(j)) return *v;
    throw DecodeError("rejected " + std::string(enums::enumTypeName<E>()) + " entry " +
                      j.dump(-1, ' ', false, Json::error_handler_t::replace) + "; accepted: " +
                      enums::acceptedJsonNames<E>());
  }
  static QVariant toVariant(E v) { return QVariant(QString::fromUtf8(enums::enumName(v).data())); }
  static std::string typeName() { return std::string(enums::enumTypeName<E>()); }
};

// ---- optional values (absent = null) ---------------------------------------------
template <HasValueTraits T>
struct ValueTraits<std::optional<T>> {
  using Inner = ValueTraits<T>;
  static bool equal(const std::optional<T>& a, const std::optional<T>& b) {
    if (!a || !b) return !a && !b;
    return Inner::equal(*a, *b);
  }
  static std::size_t hash(const std::optional<T>& v) { return v ? Inner::hash(*v) : kNullHash; }
  static void text(std::string& out, const std::optional<T>& v) {
    if (v)
      Inner::text(out, *v);
    else
      out += "null";
  }
  static Json toJson(const std::optional<T>& v)
    requires JsonMappable<T>
  {
    return v ? Inner::toJson(*v) : Json();
  }
  static std::optional<T> fromJson(const Json& j)
    requires JsonMappable<T>
  {
    if (j.is_null()) return std::nullopt;
    return Inner::fromJson(j);
  }
  static std::optional<T> fromJson(Json&& j)
    requires JsonMappable<T>
  {
    if (j.is_null()) return std::nullopt;
    return decodeMoving<T>(std::move(j));
  }
  static constexpr bool movesFromJson = true;
  static QVariant toVariant(const std::optional<T>& v)
    requires QmlConvertible<T>
  {
    return v ? Inner::toVariant(*v) : QVariant();
  }
  static std::string typeName() { return Inner::typeName() + "?"; }
};

// ---- pairs and tuples (family arguments made of several values) --------------------
// Printed as "(a, b)", compared and hashed element by element.
template <HasValueTraits... Ts>
struct ValueTraits<std::tuple<Ts...>> {
  using Tuple = std::tuple<Ts...>;
  static bool equal(const Tuple& a, const Tuple& b) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (ValueTraits<Ts>::equal(std::get<I>(a), std::get<I>(b)) && ...);
    }(std::index_sequence_for<Ts...>{});
  }
  static std::size_t hash(const Tuple& v) {
    std::size_t h = 0x7475706cULL;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((h = mixHash(h, ValueTraits<Ts>::hash(std::get<I>(v)))), ...);
    }(std::index_sequence_for<Ts...>{});
    return h;
  }
  static void text(std::string& out, const Tuple& v) {
    out += '(';
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((out += (I ? ", " : ""), ValueTraits<Ts>::text(out, std::get<I>(v))), ...);
    }(std::index_sequence_for<Ts...>{});
    out += ')';
  }
  static std::string typeName() {
    std::string out = "(";
    std::size_t i = 0;
    ((out += (i++ ? ", " : ""), out += ValueTraits<Ts>::typeName()), ...);
    return out + ")";
  }
};

template <HasValueTraits A, HasValueTraits B>
struct ValueTraits<std::pair<A, B>> {
  using T = ValueTraits<std::tuple<A, B>>;
  static bool equal(const std::pair<A, B>& a, const std::pair<A, B>& b) {
    return ValueTraits<A>::equal(a.first, b.first) && ValueTraits<B>::equal(a.second, b.second);
  }
  static std::size_t hash(const std::pair<A, B>& v) {
    return mixHash(mixHash(0x7475706cULL, ValueTraits<A>::hash(v.first)), ValueTraits<B>::hash(v.second));
  }
  static void text(std::string& out, const std::pair<A, B>& v) { T::text(out, std::tuple<A, B>(v.first, v.second)); }
  static std::string typeName() { return T::typeName(); }
};

}  // namespace qirvo::records
