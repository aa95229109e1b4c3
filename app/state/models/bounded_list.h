// A list that keeps only its newest entries: the traffic samples of the
// runtime state and the closed connections of the requests list. It has no
// value equality: two lists are equal only when they are the same object, so
// a state holding a new list is always a changed state. Records hold it as
// records::Identity<BoundedList<T>> and never change a list once shared.
#pragma once

#include <cstdint>
#include <vector>

#include "app/state/records/collections.h"

namespace qirvo::state {

template <class T>
class BoundedList {
 public:
  // capacity 0 means unbounded; the given items are trimmed to the capacity.
  explicit BoundedList(std::int64_t capacity, std::vector<T> items = {}) : capacity_(capacity), items_(std::move(items)) {
    trim();
  }

  std::int64_t capacity() const { return capacity_; }
  std::size_t size() const { return items_.size(); }
  // A read-only copy of the items, oldest first.
  records::List<T> items() const { return records::List<T>(items_); }
  const std::vector<T>& view() const { return items_; }

  void add(T item) {
    items_.push_back(std::move(item));
    trim();
  }
  // Drops the oldest items beyond the capacity, in one step.
  void trim() {
    if (capacity_ != 0 && static_cast<std::int64_t>(items_.size()) > capacity_)
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(items_.size() - capacity_));
  }
  BoundedList copy() const { return BoundedList(capacity_, items_); }
  void clear() { items_.clear(); }

 private:
  std::int64_t capacity_;
  std::vector<T> items_;
};

}  // namespace qirvo::state

namespace qirvo::records {

template <HasValueTraits T>
struct ValueTraits<state::BoundedList<T>> {
  static bool equal(const state::BoundedList<T>& a, const state::BoundedList<T>& b) { return &a == &b; }
  static std::size_t hash(const state::BoundedList<T>& v) { return std::hash<const void*>{}(&v); }
  static void text(std::string& out, const state::BoundedList<T>& v) {
    out += "BoundedList(capacity: ";
    out += std::to_string(v.capacity());
    out += ", items: ";
    ValueTraits<List<T>>::text(out, v.items());
    out += ')';
  }
  static std::string typeName() { return "BoundedList<" + ValueTraits<T>::typeName() + ">"; }
};

}  // namespace qirvo::records
