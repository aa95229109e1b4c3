// Value traits for a record that writes its operations by hand (a record with
// a field derived on construction, or rules of its own for hash or text). The
// type provides operator==, hash(), toString(), toJson(), fromJson(j),
// toVariant() and kTypeName; specialise ValueTraits<T> by deriving from this,
// so the record nests into generated records like any other.
#pragma once

#include <string>

#include "app/state/records/record.h"

namespace qirvo::state {

template <class T>
struct HandWrittenValueTraits {
  static bool equal(const T& a, const T& b) { return a == b; }
  static std::size_t hash(const T& v) { return v.hash(); }
  static void text(std::string& out, const T& v) { out += v.toString(); }
  static records::Json toJson(const T& v) { return v.toJson(); }
  static T fromJson(const records::Json& j) { return T::fromJson(j); }
  static QVariant toVariant(const T& v) { return QVariant(v.toVariant()); }
  static std::string typeName() { return T::kTypeName; }
};

}  // namespace qirvo::state
