// One input of domain discovery: a channel type ("url", "dns_txt",
// "html_parse") and the data that channel needs. Inputs of an unknown type
// are kept here and ignored where they are used.
#pragma once

#include <string>

#include "app/state/values/value_adapter.h"

namespace qirvo::services {

using records::Json;

struct AntiLostInput {
  static constexpr const char* kTypeName = "AntiLostInput";

  std::string type;
  records::Map<std::string, records::OpenJson> data;

  friend bool operator==(const AntiLostInput& a, const AntiLostInput& b) {
    return a.type == b.type && records::deepEqual(a.data, b.data);
  }
  friend std::size_t qHash(const AntiLostInput& v, std::size_t seed = 0) { return records::mixHash(seed, v.hash()); }
  // The type's hash combined with the data's deep hash, without a hash of the
  // record type: inputs are told apart by their contents alone.
  std::size_t hash() const { return std::hash<std::string>{}(type) ^ records::deepHash(data); }
  std::string toString() const;
  // {"type": ..., "data": {...}}.
  Json toJson() const;
  // type: a text, "" when absent; data: an object, {} when absent. Anything
  // else fails the read.
  static AntiLostInput fromJson(const Json& j);
  QVariantMap toVariant() const;
};

}  // namespace qirvo::services

template <>
struct qirvo::records::ValueTraits<qirvo::services::AntiLostInput>
    : qirvo::state::HandWrittenValueTraits<qirvo::services::AntiLostInput> {};
