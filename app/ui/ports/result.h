// The outcome of a guarded user action: the action's value, or the text of its
// failure, which has already been logged and shown (or logged as not shown).
//
//   Result<int>::success(3)   -> "Result<int>(data: 3, type: ResultType.success, message: )"
//   Result<int>::error("x")   -> data none, type error, message "x"
//
// An action without a value gives Result<NoValue> ("Result<void>(...)").
#pragma once

#include <optional>
#include <string>

#include "app/state/enums/other_enums.h"
#include "app/state/records/record.h"

namespace qirvo::ui {

using state::ResultType;

// The value of an action that has none.
struct NoValue {
  bool operator==(const NoValue&) const = default;
};

template <class T>
struct Result {
  std::optional<T> data;
  ResultType type = ResultType::success;
  std::string message;
  QIRVO_GENERIC_RECORD(Result, T, data, type, message)

  static Result success(T value) { return Result{std::move(value), ResultType::success, {}}; }
  static Result error(std::string message) { return Result{std::nullopt, ResultType::error, std::move(message)}; }
  bool isSuccess() const { return type == ResultType::success; }
};

}  // namespace qirvo::ui

namespace qirvo::records {
template <>
struct ValueTraits<ui::NoValue> {
  static bool equal(const ui::NoValue&, const ui::NoValue&) { return true; }
  static std::size_t hash(const ui::NoValue&) { return kNullHash; }
  static void text(std::string& out, const ui::NoValue&) { out += "null"; }
  static QVariant toVariant(const ui::NoValue&) { return QVariant(); }
  static std::string typeName() { return "void"; }
};
}  // namespace qirvo::records
