// The enumeration kit: one declaration gives an enum class together with its
// value names, its index, the text form "Enum.value" and its JSON names.
//
//   QIRVO_ENUM(Mode, rule, global, direct)
//     -> enum class Mode { rule, global, direct }; JSON names = value names.
//   QIRVO_ENUM(DnsMode, normal, (fakeIp, "fake-ip"), (redirHost, "redir-host"), hosts)
//     -> a value given as (name, json) is written and read under that JSON text;
//   QIRVO_ENUM(ResultType, (success, 0), (error, -1))
//     -> ... or under that JSON number.
//   QIRVO_ENUM_NAMED(PreloadStatus, "_PreloadStatus", idle, running)
//     -> a type whose name is not a valid C++ identifier keeps its own spelling
//        in the text form ("_PreloadStatus.idle").
//
// Declare at namespace scope; everything below is found by argument-dependent
// lookup, so enums may live in any namespace. Declaration order is part of the
// definition (index switches and thresholds rely on it): never reorder values.
//
//   enumName(Mode::rule)        -> "rule"          enumIndex(Mode::global) -> 1
//   enumText(Mode::rule)        -> "Mode.rule"     enumValues<Mode>()      -> array
//   enumFromName<Mode>("rule")  -> optional        enumToJson / enumFromJson
//   acceptedJsonNames<Mode>()   -> "\"rule\", \"global\", \"direct\"" (for errors)
//
// A value outside the enumeration (a cast from a bad index) has the empty name,
// the text "Mode.<7>" and a null JSON form.
//
// Every enumeration declared this way is also known to Qt's meta-object system
// (enum_meta.h): QML reads it as Enums.Mode.global, C++ through qmetaEnum<Mode>().
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/preprocessor/cat.hpp>
#include <boost/preprocessor/control/iif.hpp>
#include <boost/preprocessor/punctuation/comma_if.hpp>
#include <boost/preprocessor/punctuation/is_begin_parens.hpp>
#include <boost/preprocessor/seq/for_each_i.hpp>
#include <boost/preprocessor/stringize.hpp>
#include <boost/preprocessor/tuple/elem.hpp>
#include <boost/preprocessor/variadic/size.hpp>
#include <boost/preprocessor/variadic/to_seq.hpp>
#include <nlohmann/json.hpp>

namespace qirvo::enums {

// The JSON form of one value: a text, or for the few enums the outside world
// writes as numbers, a whole number.
struct JsonName {
  const char* text = nullptr;
  long long number = 0;
  constexpr JsonName(const char* t) : text(t) {}
  constexpr JsonName(int n) : number(n) {}
  constexpr bool isNumber() const { return text == nullptr; }
};

template <class E, std::size_t N>
struct EnumTable {
  const char* typeName;
  std::array<const char*, N> names;
  std::array<JsonName, N> json;
  const char* identifier;  // the C++ name, for the meta-object system
  static constexpr std::size_t size = N;
};

// Adds an enumeration to the ones the meta-object system is told about; the
// declaration macro calls it once per enumeration.
bool registerEnumMeta(const char* identifier, const char* const* names, std::size_t count) noexcept;

template <class E>
concept Enumeration = std::is_enum_v<E> && requires(E e) { qirvoEnumTable(e); };

template <Enumeration E>
constexpr const auto& tableOf() {
  return qirvoEnumTable(E{});
}

template <Enumeration E>
constexpr std::size_t enumCount() {
  return std::remove_cvref_t<decltype(tableOf<E>())>::size;
}

template <Enumeration E>
constexpr int enumIndex(E value) {
  return static_cast<int>(value);
}

// Whether the value is one of the enumeration's own (not a cast from a bad index).
template <Enumeration E>
constexpr bool isEnumValue(E value) {
  return static_cast<std::size_t>(value) < enumCount<E>();  // a negative value wraps past the end
}

template <Enumeration E>
constexpr std::string_view enumName(E value) {
  if (!isEnumValue(value)) return {};
  return tableOf<E>().names[static_cast<std::size_t>(value)];
}

template <Enumeration E>
constexpr std::string_view enumTypeName() {
  return tableOf<E>().typeName;
}

template <Enumeration E>
std::string enumText(E value) {
  std::string out(enumTypeName<E>());
  out += '.';
  if (isEnumValue(value))
    out += enumName(value);
  else
    out += "<" + std::to_string(static_cast<long long>(value)) + ">";
  return out;
}

template <Enumeration E>
constexpr auto enumValues() {
  std::array<E, enumCount<E>()> values{};
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<E>(i);
  return values;
}

template <Enumeration E>
constexpr std::optional<E> enumFromName(std::string_view name) {
  const auto& t = tableOf<E>();
  for (std::size_t i = 0; i < t.size; ++i)
    if (name == t.names[i]) return static_cast<E>(i);
  return std::nullopt;
}

template <Enumeration E>
constexpr std::optional<E> enumFromIndex(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= enumCount<E>()) return std::nullopt;
  return static_cast<E>(index);
}

template <class Json = nlohmann::ordered_json, Enumeration E>
Json enumToJson(E value) {
  if (!isEnumValue(value)) return Json();
  const JsonName& j = tableOf<E>().json[static_cast<std::size_t>(value)];
  if (j.isNumber()) return Json(j.number);
  return Json(j.text);
}

// The value whose JSON name the entry is; none for anything else (including a
// number given for a text name, or 0.5 for a numeric one).
template <Enumeration E, class Json>
std::optional<E> enumFromJson(const Json& entry) {
  const auto& t = tableOf<E>();
  for (std::size_t i = 0; i < t.size; ++i) {
    const JsonName& j = t.json[i];
    if (j.isNumber()) {
      if (entry.is_number_integer() && entry.template get<long long>() == j.number) return static_cast<E>(i);
      if (entry.is_number_float() && entry.template get<double>() == static_cast<double>(j.number))
        return static_cast<E>(i);
    } else if (entry.is_string() && entry.template get_ref<const std::string&>() == j.text) {
      return static_cast<E>(i);
    }
  }
  return std::nullopt;
}

template <Enumeration E>
std::string acceptedJsonNames() {
  const auto& t = tableOf<E>();
  std::string out;
  for (std::size_t i = 0; i < t.size; ++i) {
    if (i) out += ", ";
    if (t.json[i].isNumber()) {
      out += std::to_string(t.json[i].number);
    } else {
      out += '"';
      out += t.json[i].text;
      out += '"';
    }
  }
  return out;
}

}  // namespace qirvo::enums

// ---- declaration macros -----------------------------------------------------
#define QIRVO_ENUM_ID_PLAIN_(e) e
#define QIRVO_ENUM_ID_PAIR_(e) BOOST_PP_TUPLE_ELEM(2, 0, e)
#define QIRVO_ENUM_JSON_PLAIN_(e) BOOST_PP_STRINGIZE(e)
#define QIRVO_ENUM_JSON_PAIR_(e) BOOST_PP_TUPLE_ELEM(2, 1, e)
#define QIRVO_ENUM_PICK_(what, e) \
  BOOST_PP_IIF(BOOST_PP_IS_BEGIN_PARENS(e), BOOST_PP_CAT(QIRVO_ENUM_##what, _PAIR_), BOOST_PP_CAT(QIRVO_ENUM_##what, _PLAIN_))(e)
#define QIRVO_ENUM_EMIT_ID_(r, data, i, e) BOOST_PP_COMMA_IF(i) QIRVO_ENUM_PICK_(ID, e)
#define QIRVO_ENUM_EMIT_NAME_(r, data, i, e) BOOST_PP_COMMA_IF(i) BOOST_PP_STRINGIZE(QIRVO_ENUM_PICK_(ID, e))
#define QIRVO_ENUM_EMIT_JSON_(r, data, i, e) BOOST_PP_COMMA_IF(i) ::qirvo::enums::JsonName(QIRVO_ENUM_PICK_(JSON, e))

#define QIRVO_ENUM_NAMED(Name, TextName, ...)                                                                \
  enum class Name : int { BOOST_PP_SEQ_FOR_EACH_I(QIRVO_ENUM_EMIT_ID_, _, BOOST_PP_VARIADIC_TO_SEQ(__VA_ARGS__)) }; \
  inline constexpr ::qirvo::enums::EnumTable<Name, BOOST_PP_VARIADIC_SIZE(__VA_ARGS__)> qirvoEnumTable_##Name{      \
      TextName,                                                                                              \
      {BOOST_PP_SEQ_FOR_EACH_I(QIRVO_ENUM_EMIT_NAME_, _, BOOST_PP_VARIADIC_TO_SEQ(__VA_ARGS__))},            \
      {BOOST_PP_SEQ_FOR_EACH_I(QIRVO_ENUM_EMIT_JSON_, _, BOOST_PP_VARIADIC_TO_SEQ(__VA_ARGS__))},           \
      #Name};                                                                                                \
  constexpr const auto& qirvoEnumTable(Name) { return qirvoEnumTable_##Name; }                               \
  inline const bool qirvoEnumMetaRegistered_##Name = ::qirvo::enums::registerEnumMeta(                       \
      #Name, qirvoEnumTable_##Name.names.data(), qirvoEnumTable_##Name.size);

#define QIRVO_ENUM(Name, ...) QIRVO_ENUM_NAMED(Name, #Name, __VA_ARGS__)
