// A list that keeps only its newest entries: the traffic samples of the
// runtime state and the closed connections of the requests list. It has no
// value equality: two lists are equal only when they are the same object, so
// a state holding a new list is always a changed state. Records hold it as
// records::Identity<BoundedList<T>> and never change a list once shared.
//
// The entries themselves are shared between copies, so copying a full list of
// 2000 connections to append one costs pointer copies, not record copies.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/iterator/indirect_iterator.hpp>

#include "app/state/records/collections.h"

namespace qirvo::state {

template <class T>
class BoundedList {
  using Storage = std::vector<std::shared_ptr<const T>>;

 public:
  using const_iterator = boost::indirect_iterator<typename Storage::const_iterator, const T>;

  // capacity 0 means unbounded; the given items are trimmed to the capacity.
  explicit BoundedList(std::int64_t capacity, const std::vector<T>& items = {}) : capacity_(capacity) {
    items_.reserve(items.size());
    for (const T& item : items) items_.push_back(std::make_shared<const T>(item));
    trim();
  }

  // The items of another list, trimmed to this capacity.
  BoundedList(std::int64_t capacity, const BoundedList& from) : capacity_(capacity), items_(from.items_) { trim(); }

  std::int64_t capacity() const { return capacity_; }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const T& operator[](std::size_t i) const { return *items_[i]; }
  const T& front() const { return *items_.front(); }
  const T& back() const { return *items_.back(); }
  const_iterator begin() const { return const_iterator(items_.begin()); }
  const_iterator end() const { return const_iterator(items_.end()); }
  // A read-only copy of the items, oldest first.
  records::List<T> items() const { return records::List<T>(std::vector<T>(begin(), end())); }

  void add(T item) { add(std::make_shared<const T>(std::move(item))); }
  // An item already shared elsewhere joins without a copy.
  void add(std::shared_ptr<const T> item) {
    items_.push_back(std::move(item));
    trim();
  }
  // Puts the item at an existing position.
  void replaceAt(std::size_t i, T item) { replaceAt(i, std::make_shared<const T>(std::move(item))); }
  void replaceAt(std::size_t i, std::shared_ptr<const T> item) { items_.at(i) = std::move(item); }
  // Drops the oldest items beyond the capacity, in one step.
  void trim() {
    if (capacity_ != 0 && static_cast<std::int64_t>(items_.size()) > capacity_)
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(items_.size() - capacity_));
  }
  BoundedList copy() const { return *this; }
  void clear() { items_.clear(); }

 private:
  std::int64_t capacity_;
  Storage items_;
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
