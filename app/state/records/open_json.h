// An open JSON value inside a record (the payload of a response or a core
// event, a plugin field's default). nlohmann's own equality is key-order
// sensitive and tells 1 from 1.0; records need deep value equality instead:
// objects ignore key order, arrays keep it, numbers compare by value (1 equals
// 1.0 and hashes the same), and the hash follows the same rules.
#pragma once

#include <memory>

#include "app/state/records/value_traits.h"

namespace qirvo::records {

class OpenJson {
 public:
  OpenJson() = default;  // JSON null
  OpenJson(Json value);
  template <class T>
    requires std::is_constructible_v<Json, T&&> && (!std::same_as<std::remove_cvref_t<T>, Json>) &&
             (!std::same_as<std::remove_cvref_t<T>, OpenJson>)
  OpenJson(T&& value) : OpenJson(Json(std::forward<T>(value))) {}

  const Json& json() const;
  const Json* operator->() const { return &json(); }
  bool isNull() const { return !value_ || value_->is_null(); }
  bool sharesStorageWith(const OpenJson& other) const { return value_ == other.value_; }

 private:
  std::shared_ptr<const Json> value_;
};

bool jsonDeepEqual(const Json& a, const Json& b);
std::size_t jsonDeepHash(const Json& v);
// Text form: texts unquoted, objects "{key: value}", arrays "[a, b]", reals in
// the records' real layout.
void appendJsonText(std::string& out, const Json& v);
QVariant jsonToVariant(const Json& v);

template <>
struct ValueTraits<OpenJson> {
  static bool equal(const OpenJson& a, const OpenJson& b) {
    return a.sharesStorageWith(b) || jsonDeepEqual(a.json(), b.json());
  }
  static std::size_t hash(const OpenJson& v) { return jsonDeepHash(v.json()); }
  static void text(std::string& out, const OpenJson& v) { appendJsonText(out, v.json()); }
  static Json toJson(const OpenJson& v) { return v.json(); }
  static OpenJson fromJson(const Json& j) { return OpenJson(j); }
  static OpenJson fromJson(Json&& j) { return OpenJson(std::move(j)); }  // takes the value, no deep copy
  static constexpr bool movesFromJson = true;
  static QVariant toVariant(const OpenJson& v) { return jsonToVariant(v.json()); }
  static std::string typeName() { return "dynamic"; }
};

}  // namespace qirvo::records
