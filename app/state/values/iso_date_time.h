// A point in time with microsecond precision that remembers whether it is UTC
// or local, for the times the core reports (connection starts, provider
// updates) and the times the app stores. QDateTime stops at milliseconds.
//
// JSON: ISO 8601. Reading accepts a date, optionally a time ("T" or a blank
// between) with seconds and a fraction (digits beyond the sixth are ignored),
// and a zone ("Z" or an offset); a text with a zone gives a UTC value, one
// without a local value. Writing gives "2024-05-01T08:30:00.123" plus three
// microsecond digits when they are not zero, and "Z" behind a UTC value.
// Text form: "2024-05-01 08:30:00.123" with the same microsecond and "Z" rules.
// Two values are equal when they are the same instant and both UTC or both local.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QDateTime>

#include "app/state/records/value_traits.h"

namespace qirvo::state {

class IsoDateTime {
 public:
  constexpr IsoDateTime() = default;  // the epoch, UTC
  static constexpr IsoDateTime fromMicrosecondsSinceEpoch(std::int64_t us, bool utc) { return IsoDateTime(us, utc); }
  static IsoDateTime fromQDateTime(const QDateTime& t);
  static IsoDateTime nowLocal();
  static std::optional<IsoDateTime> parse(std::string_view text);

  constexpr std::int64_t microsecondsSinceEpoch() const { return us_; }
  constexpr bool isUtc() const { return utc_; }
  QDateTime toQDateTime() const;  // milliseconds, rounded down
  IsoDateTime toUtc() const { return IsoDateTime(us_, true); }

  std::string toIso8601() const;
  std::string toText() const;

  constexpr bool operator==(const IsoDateTime&) const = default;

 private:
  constexpr IsoDateTime(std::int64_t us, bool utc) : us_(us), utc_(utc) {}
  std::string format(char separator) const;
  std::int64_t us_ = 0;
  bool utc_ = true;
};

}  // namespace qirvo::state

namespace qirvo::records {

template <>
struct ValueTraits<state::IsoDateTime> {
  static bool equal(const state::IsoDateTime& a, const state::IsoDateTime& b) { return a == b; }
  static std::size_t hash(const state::IsoDateTime& v) {
    return mixHash(std::hash<long long>{}(v.microsecondsSinceEpoch()), v.isUtc() ? 1 : 2);
  }
  static void text(std::string& out, const state::IsoDateTime& v) { out += v.toText(); }
  static Json toJson(const state::IsoDateTime& v) { return Json(v.toIso8601()); }
  static state::IsoDateTime fromJson(const Json& j);
  static QVariant toVariant(const state::IsoDateTime& v) { return QVariant(v.toQDateTime()); }
  static std::string typeName() { return "DateTime"; }
};

}  // namespace qirvo::records
