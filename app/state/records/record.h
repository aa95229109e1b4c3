// The record kit: one declaration per immutable value record gives equality,
// hash, the text form, JSON read/write, copy-with-changes and the conversion
// for QML.
//
// Declare a plain struct with member initialisers for the defaults, and end its
// body with QIRVO_RECORD listing the fields in declaration order:
//
//   struct Traffic {
//     std::int64_t up = 0;
//     std::int64_t down = 0;
//     QIRVO_RECORD(Traffic, up, down)
//   };
//
// A field written as (name, options...) takes per-field options:
//   jsonKey("app_token")   JSON key other than the field name
//   jsonRequired           absent or null fails the record (otherwise: default)
//   jsonFallback(value)    an entry of the wrong type or an unknown enum name
//                          reads as this value instead of failing the record
//   jsonDefaultOnError     ... reads as the field's default instead of failing
//   jsonSkip               neither written nor read
//   textMasked             printed as "***" in the text form
//
//   struct UpdateAction {
//     UpdateActionType type = UpdateActionType::openUrl;
//     std::string url;
//     QIRVO_RECORD(UpdateAction, (type, jsonFallback(UpdateActionType::openUrl)), url)
//   };
//
// Generic records name their payload type in the text form and stay distinct
// per payload type ("ApiResponse<TokenInfo>(success: true, ...)"):
//
//   template <class T> struct ApiResponse {
//     bool success = false; ... T data{};
//     QIRVO_GENERIC_RECORD(ApiResponse, T, success, code, msg, data)
//   };
//
// QIRVO_RECORD_NAMED(Type, "textName", fields...) sets the printed name.
//
// Field kinds: bool, whole numbers, double, std::string or QString, QDateTime,
// enums of the enum kit, nested records, std::optional<T> (absent = null),
// List<T>, Set<T>, Map<K, V> (shared immutable storage), OpenJson,
// Identity<T> and Callback<Sig> (compared by identity; they have no JSON form
// and are left out of JSON by themselves).
//
// What the declaration gives (all also as free functions in qirvo::records:
// toText, toJson, fromJson<T>, toVariant, deepHash):
//   a == b, a != b        field by field in order, first difference decides
//   qHash(a), a.hash()    consistent with equality; order of fields matters
//   a.toString()          "Traffic(up: 1, down: 2)"
//   a.toJson()            nlohmann::ordered_json object in field order
//   Traffic::fromJson(j)  throws records::DecodeError naming record and field;
//                         from an rvalue it moves the field values out of j
//   a.toVariant()         QVariantMap for QML (field names as keys)
//   a.with(&Traffic::up, 5, &Traffic::down, 6)   copy with changes
//   a.copyWith([](Traffic& t) { t.up = 5; })     same, for larger edits
// Records stay aggregates, so Traffic{.up = 1, .down = 2} works (g++ warns when
// trailing fields are left out of such an initialiser: name them all, or use
// Type{}.with(...)). A record is
// never changed in place once shared: make a changed copy instead.
//
// A record whose JSON has rules of its own writes toJson/fromJson by hand as
// static/member functions named qirvoToJson / qirvoFromJson; the generated
// equality, hash and text form stay, and recordFieldsToJson /
// recordFieldsFromJson give the generated mapping for the remaining fields.
#pragma once

#include <tuple>
#include <type_traits>

#include <QVariantMap>
#include <boost/preprocessor/cat.hpp>
#include <boost/preprocessor/control/iif.hpp>
#include <boost/preprocessor/punctuation/comma_if.hpp>
#include <boost/preprocessor/punctuation/is_begin_parens.hpp>
#include <boost/preprocessor/punctuation/remove_parens.hpp>
#include <boost/preprocessor/seq/for_each_i.hpp>
#include <boost/preprocessor/variadic/to_seq.hpp>

#include "app/state/records/collections.h"
#include "app/state/records/identity.h"
#include "app/state/records/open_json.h"
#include "app/state/records/value_traits.h"

namespace qirvo::records {

// ---- field options --------------------------------------------------------------
namespace field_options {
struct JsonKeyOpt {
  const char* key;
};
struct JsonRequiredOpt {};
struct JsonDefaultOnErrorOpt {};
struct JsonSkipOpt {};
struct TextMaskedOpt {};
template <class V>
struct JsonFallbackOpt {
  V value;
};

constexpr JsonKeyOpt jsonKey(const char* key) { return {key}; }
inline constexpr JsonRequiredOpt jsonRequired{};
inline constexpr JsonDefaultOnErrorOpt jsonDefaultOnError{};
inline constexpr JsonSkipOpt jsonSkip{};
inline constexpr TextMaskedOpt textMasked{};
template <class V>
constexpr JsonFallbackOpt<V> jsonFallback(V value) {
  return {value};
}
}  // namespace field_options

struct NoFallback {};

template <class C, class M, class Fallback = NoFallback>
struct Field {
  using Owner = C;
  using Type = M;
  const char* name;
  M C::*member;
  const char* key;
  bool required = false;
  bool defaultOnError = false;
  bool skipJson = false;
  bool masked = false;
  Fallback fallback{};
  static constexpr bool hasFallback = !std::is_same_v<Fallback, NoFallback>;
};

namespace detail {
template <class C, class M, class Fb>
constexpr void apply(Field<C, M, Fb>& f, field_options::JsonKeyOpt o) {
  f.key = o.key;
}
template <class C, class M, class Fb>
constexpr void apply(Field<C, M, Fb>& f, field_options::JsonRequiredOpt) {
  f.required = true;
}
template <class C, class M, class Fb>
constexpr void apply(Field<C, M, Fb>& f, field_options::JsonDefaultOnErrorOpt) {
  f.defaultOnError = true;
}
template <class C, class M, class Fb>
constexpr void apply(Field<C, M, Fb>& f, field_options::JsonSkipOpt) {
  f.skipJson = true;
}
template <class C, class M, class Fb>
constexpr void apply(Field<C, M, Fb>& f, field_options::TextMaskedOpt) {
  f.masked = true;
}
template <class C, class M, class Fb, class V>
constexpr void apply(Field<C, M, Fb>& f, field_options::JsonFallbackOpt<V> o) {
  if constexpr (std::is_same_v<Fb, V>) f.fallback = o.value;
}

template <class... Opts>
struct FallbackOf {
  using type = NoFallback;
};
template <class V, class... Rest>
struct FallbackOf<field_options::JsonFallbackOpt<V>, Rest...> {
  using type = V;
};
template <class First, class... Rest>
struct FallbackOf<First, Rest...> : FallbackOf<Rest...> {};
}  // namespace detail

template <class C, class M, class... Opts>
constexpr auto field(const char* name, M C::*member, Opts... opts) {
  using Fb = typename detail::FallbackOf<Opts...>::type;
  Field<C, M, Fb> f{name, member, name};
  (detail::apply(f, opts), ...);
  return f;
}

template <class T>
concept Record = requires {
  { T::qirvoRecordName() } -> std::convertible_to<std::string>;
  T::qirvoRecordFields();
};

// ---- the operations, one definition for every record --------------------------------
template <Record T, class F>
constexpr void forEachField(F&& fn) {
  std::apply([&](const auto&... f) { (fn(f), ...); }, T::qirvoRecordFields());
}

template <Record T>
const std::string& recordName() {
  static const std::string name = T::qirvoRecordName();
  return name;
}

template <Record T>
bool recordEqual(const T& a, const T& b) {
  if (&a == &b) return true;
  return std::apply(
      [&](const auto&... f) {
        return (ValueTraits<typename std::remove_cvref_t<decltype(f)>::Type>::equal(a.*(f.member), b.*(f.member)) &&
                ...);
      },
      T::qirvoRecordFields());
}

template <Record T>
std::size_t recordHash(const T& v) {
  static const std::size_t typeHash = std::hash<std::string>{}(recordName<T>());
  std::size_t h = typeHash;
  forEachField<T>([&](const auto& f) {
    h = mixHash(h, ValueTraits<typename std::remove_cvref_t<decltype(f)>::Type>::hash(v.*(f.member)));
  });
  return h;
}

template <Record T>
void recordText(std::string& out, const T& v) {
  out += recordName<T>();
  out += '(';
  bool first = true;
  forEachField<T>([&](const auto& f) {
    if (!first) out += ", ";
    first = false;
    out += f.name;
    out += ": ";
    if (f.masked)
      out += "***";
    else
      ValueTraits<typename std::remove_cvref_t<decltype(f)>::Type>::text(out, v.*(f.member));
  });
  out += ')';
}

template <class T>
concept HandWrittenJson = requires(const T& v, const Json& j) {
  { v.qirvoToJson() } -> std::same_as<Json>;
  { T::qirvoFromJson(j) } -> std::same_as<T>;
};

// The generated field-by-field mapping. A hand-written qirvoToJson /
// qirvoFromJson may call these for the fields that follow the common rules.
template <Record T>
Json recordFieldsToJson(const T& v) {
  Json j = Json::object();
  forEachField<T>([&](const auto& f) {
    using M = typename std::remove_cvref_t<decltype(f)>::Type;
    if constexpr (JsonMappable<M>) {
      if (!f.skipJson) j[f.key] = ValueTraits<M>::toJson(v.*(f.member));
    }
  });
  return j;
}

namespace detail {
// j is a const Json& (read) or a Json& whose field values may be moved out
// (decoding from an rvalue).
template <Record T, class J>
T recordFieldsFrom(J& j) {
  constexpr bool moving = !std::is_const_v<J>;
  if (!j.is_object()) throw DecodeError(recordName<T>() + ": expected an object, got " + j.type_name());
  T out{};
  forEachField<T>([&](const auto& f) {
    using FieldT = std::remove_cvref_t<decltype(f)>;
    using M = typename FieldT::Type;
    if constexpr (JsonMappable<M>) {
      if (f.skipJson) return;
      auto it = j.find(f.key);
      // Built only for an error: decoding stays free of text work per field.
      auto where = [&] { return recordName<T>() + "." + f.name; };
      if (it == j.end() || it->is_null()) {
        if (f.required) {
          std::string msg = where() + ": missing required key \"" + f.key + "\"";
          if constexpr (enums::Enumeration<M>) msg += "; accepted: " + enums::acceptedJsonNames<M>();
          throw DecodeError(msg);
        }
        return;  // keeps the default of a fresh record
      }
      try {
        if constexpr (moving)
          out.*(f.member) = decodeMoving<M>(std::move(*it));
        else
          out.*(f.member) = ValueTraits<M>::fromJson(*it);
      } catch (const DecodeError& e) {
        if constexpr (FieldT::hasFallback) {
          out.*(f.member) = M(f.fallback);
        } else if (f.defaultOnError) {
          out.*(f.member) = T{}.*(f.member);
        } else {
          throw DecodeError(where() + ": " + e.what());
        }
      }
    }
  });
  return out;
}
}  // namespace detail

template <Record T>
T recordFieldsFromJson(const Json& j) {
  return detail::recordFieldsFrom<T>(j);
}
// Moves field values out of j (open JSON payloads are taken, not copied).
template <Record T>
T recordFieldsFromJson(Json&& j) {
  return detail::recordFieldsFrom<T>(j);
}

template <Record T>
Json recordToJson(const T& v) {
  if constexpr (HandWrittenJson<T>)
    return v.qirvoToJson();
  else
    return recordFieldsToJson(v);
}

template <Record T>
T recordFromJson(const Json& j) {
  if constexpr (HandWrittenJson<T>)
    return T::qirvoFromJson(j);
  else
    return recordFieldsFromJson<T>(j);
}
template <Record T>
T recordFromJson(Json&& j) {
  if constexpr (HandWrittenJson<T>)
    return T::qirvoFromJson(j);
  else
    return recordFieldsFromJson<T>(std::move(j));
}

template <Record T>
QVariantMap recordToVariant(const T& v) {
  QVariantMap m;
  forEachField<T>([&](const auto& f) {
    using M = typename std::remove_cvref_t<decltype(f)>::Type;
    if constexpr (QmlConvertible<M>) m.insert(QString::fromUtf8(f.name), ValueTraits<M>::toVariant(v.*(f.member)));
  });
  return m;
}

template <Record T>
struct ValueTraits<T> {
  static bool equal(const T& a, const T& b) { return recordEqual(a, b); }
  static std::size_t hash(const T& v) { return recordHash(v); }
  static void text(std::string& out, const T& v) { recordText(out, v); }
  static Json toJson(const T& v) { return recordToJson(v); }
  static T fromJson(const Json& j) { return recordFromJson<T>(j); }
  static T fromJson(Json&& j) { return recordFromJson<T>(std::move(j)); }
  static constexpr bool movesFromJson = true;
  static QVariant toVariant(const T& v) { return recordToVariant(v); }
  static std::string typeName() { return recordName<T>(); }
};

namespace detail {
template <class T>
void assignPairs(T&) {}
template <class T, class M, class V, class... Rest>
void assignPairs(T& r, M T::*member, V&& value, Rest&&... rest) {
  r.*member = std::forward<V>(value);
  assignPairs(r, std::forward<Rest>(rest)...);
}
}  // namespace detail

}  // namespace qirvo::records

// ---- declaration macros ------------------------------------------------------------
#define QIRVO_RECORD_PP_CALL_(m, args) m args
#define QIRVO_RECORD_FIELD_PLAIN_(Type, name) ::qirvo::records::field(#name, &Type::name)
#define QIRVO_RECORD_FIELD_OPTS2_(Type, name, ...) ::qirvo::records::field(#name, &Type::name, __VA_ARGS__)
#define QIRVO_RECORD_FIELD_OPTS_(Type, tup) QIRVO_RECORD_PP_CALL_(QIRVO_RECORD_FIELD_OPTS2_, (Type, BOOST_PP_REMOVE_PARENS(tup)))
#define QIRVO_RECORD_FIELD_(r, Type, i, elem) \
  BOOST_PP_COMMA_IF(i)                        \
  BOOST_PP_IIF(BOOST_PP_IS_BEGIN_PARENS(elem), QIRVO_RECORD_FIELD_OPTS_, QIRVO_RECORD_FIELD_PLAIN_)(Type, elem)

#define QIRVO_RECORD_BODY_(Type, NameExpr, ...)                                                              \
  static std::string qirvoRecordName() { return NameExpr; }                                                 \
  static constexpr auto qirvoRecordFields() {                                                               \
    using namespace ::qirvo::records::field_options;                                                        \
    return std::make_tuple(BOOST_PP_SEQ_FOR_EACH_I(QIRVO_RECORD_FIELD_, Type, BOOST_PP_VARIADIC_TO_SEQ(__VA_ARGS__))); \
  }                                                                                                         \
  friend bool operator==(const Type& a, const Type& b) { return ::qirvo::records::recordEqual(a, b); }     \
  friend std::size_t qHash(const Type& v, std::size_t seed = 0) {                                           \
    return ::qirvo::records::mixHash(seed, ::qirvo::records::recordHash(v));                                \
  }                                                                                                         \
  std::size_t hash() const { return ::qirvo::records::recordHash(*this); }                                  \
  std::string toString() const {                                                                            \
    std::string out;                                                                                        \
    ::qirvo::records::recordText(out, *this);                                                               \
    return out;                                                                                             \
  }                                                                                                         \
  ::qirvo::records::Json toJson() const { return ::qirvo::records::recordToJson(*this); }                   \
  static Type fromJson(const ::qirvo::records::Json& j) { return ::qirvo::records::recordFromJson<Type>(j); } \
  static Type fromJson(::qirvo::records::Json&& j) {                                                        \
    return ::qirvo::records::recordFromJson<Type>(std::move(j));                                            \
  }                                                                                                         \
  QVariantMap toVariant() const { return ::qirvo::records::recordToVariant(*this); }                        \
  template <class... Changes>                                                                               \
  Type with(Changes&&... changes) const {                                                                   \
    Type copy = *this;                                                                                      \
    ::qirvo::records::detail::assignPairs(copy, std::forward<Changes>(changes)...);                         \
    return copy;                                                                                            \
  }                                                                                                         \
  template <class F>                                                                                        \
  Type copyWith(F&& edit) const {                                                                           \
    Type copy = *this;                                                                                      \
    std::forward<F>(edit)(copy);                                                                            \
    return copy;                                                                                            \
  }

#define QIRVO_RECORD(Type, ...) QIRVO_RECORD_BODY_(Type, #Type, __VA_ARGS__)
#define QIRVO_RECORD_NAMED(Type, TextName, ...) QIRVO_RECORD_BODY_(Type, TextName, __VA_ARGS__)
#define QIRVO_GENERIC_RECORD(Type, Param, ...) \
  QIRVO_RECORD_BODY_(Type, #Type "<" + ::qirvo::records::typeName<Param>() + ">", __VA_ARGS__)
