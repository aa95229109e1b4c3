// One test URL's delays: proxy name -> delay in ms (none: no result held).
//
// A row holds every proxy of a full test (thousands) and takes its results one
// at a time, so it is kept in shards by name: a changed entry copies its shard
// (about a sixty-fourth of the row) and the table of shard pointers, never the
// whole row; the shards an edit leaves alone stay shared by the old and the new
// row, and comparing two rows skips every shard they share. It reads, compares,
// hashes, prints and maps to JSON like Map<std::string, std::optional<int64>>:
// equal by entries, printed and mapped in insertion order. Iteration (begin,
// end) visits every entry once, shard by shard.
//
//   DelayRow row{{"a", 120}, {"b", std::nullopt}};
//   auto b = row.toBuilder();            // or DelayRow::Builder()
//   b.set("c", 80);                      // copies one shard, once per builder
//   DelayRow next = std::move(b).build();
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QVariantMap>
#include <tsl/ordered_map.h>

#include "app/state/records/collections.h"
#include "app/state/records/value_traits.h"

namespace qirvo::state {

class DelayRow {
 public:
  using Value = std::optional<std::int64_t>;
  using Entry = std::pair<std::string, Value>;
  // A whole row handed over at once (its order is the insertion order).
  using Storage = tsl::ordered_map<std::string, Value>;
  static constexpr std::size_t kShardCount = 64;

 private:
  struct Shard {
    Storage entries;
    std::vector<std::uint64_t> order;  // each entry's insertion number, in the entries' order
  };
  struct Table {
    std::array<std::shared_ptr<const Shard>, kShardCount> shards;
    std::size_t size = 0;
    std::uint64_t next = 0;  // the next insertion number
  };

 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = const Entry*;
    using reference = const Entry&;

    const_iterator() = default;
    reference operator*() const { return *inner_; }
    pointer operator->() const { return &*inner_; }
    const_iterator& operator++() {
      ++inner_;
      settle();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& o) const {
      return shard_ == o.shard_ && (shard_ == kShardCount || inner_ == o.inner_);
    }

   private:
    friend class DelayRow;
    const_iterator(const Table* table, std::size_t shard) : table_(table), shard_(shard) {
      if (!table_) {
        shard_ = kShardCount;
        return;
      }
      if (shard_ < kShardCount && table_->shards[shard_]) inner_ = table_->shards[shard_]->entries.begin();
      settle();
    }
    // Moves past the end of each shard (and past empty ones) to the next entry.
    void settle() {
      while (shard_ < kShardCount) {
        const Shard* s = table_->shards[shard_].get();
        if (s && inner_ != s->entries.end()) return;
        ++shard_;
        if (shard_ < kShardCount && table_->shards[shard_]) inner_ = table_->shards[shard_]->entries.begin();
      }
    }
    const Table* table_ = nullptr;
    std::size_t shard_ = kShardCount;
    Storage::const_iterator inner_{};
  };

  DelayRow() = default;
  DelayRow(std::initializer_list<Entry> entries);  // a repeated name keeps its first value
  explicit DelayRow(const Storage& entries);

  std::size_t size() const { return table_ ? table_->size : 0; }
  bool empty() const { return size() == 0; }
  bool contains(const std::string& name) const { return find(name) != nullptr; }
  const Value* find(const std::string& name) const;
  const_iterator begin() const { return const_iterator(table_.get(), 0); }
  const_iterator end() const { return const_iterator(nullptr, kShardCount); }
  bool sharesStorageWith(const DelayRow& other) const { return table_ == other.table_; }
  // The entries in insertion order (for printing and JSON).
  std::vector<const Entry*> inOrder() const;

  DelayRow with(std::string name, Value value) const;

  class Builder {
   public:
    Builder() = default;
    explicit Builder(const DelayRow& from) : from_(from.table_) {}
    std::size_t size() const { return view() ? view()->size : 0; }
    bool contains(const std::string& name) const { return find(name) != nullptr; }
    const Value* find(const std::string& name) const;
    // Inserts at the end, or replaces the value in place.
    Builder& set(std::string name, Value value);
    // Sets the entry unless the row already reads so (a missing entry reading
    // as none); true when it set. One hash of the name for both steps.
    bool setIfChanged(const std::string& name, Value value);
    DelayRow build() &&;

   private:
    const Table* view() const { return own_ ? &*own_ : from_.get(); }
    // Shard i of this builder's own table, copied from the row at its first edit.
    Shard& editableShard(std::size_t i);
    std::shared_ptr<const Table> from_;
    std::optional<Table> own_;                                 // the shard table, copied at the first edit
    std::array<std::shared_ptr<Shard>, kShardCount> mine_{};  // shards copied by this builder, edited in place
  };
  Builder toBuilder() const { return Builder(*this); }

  // Which shard holds a name.
  static std::size_t shardOf(const std::string& name);
  // Equal entries, skipping the shards both rows share.
  static bool sameEntries(const DelayRow& a, const DelayRow& b);
  // How many shards two rows hold in common (all of them for the same storage).
  static std::size_t sharedShards(const DelayRow& a, const DelayRow& b);

 private:
  static const Value* findIn(const Table* table, const std::string& name);
  std::shared_ptr<const Table> table_;
};

}  // namespace qirvo::state

namespace qirvo::records {

template <>
struct ValueTraits<state::DelayRow> {
  using Row = state::DelayRow;
  using Value = Row::Value;
  static bool equal(const Row& a, const Row& b) { return Row::sameEntries(a, b); }
  static std::size_t hash(const Row& row) {
    std::size_t sum = 0;  // order-free, as a map's
    for (const auto& [k, v] : row) sum += mixHash(ValueTraits<std::string>::hash(k), ValueTraits<Value>::hash(v));
    return mixHash(0x6d6170ULL, sum);
  }
  static void text(std::string& out, const Row& row) {
    out += '{';
    bool first = true;
    for (const Row::Entry* e : row.inOrder()) {
      if (!first) out += ", ";
      first = false;
      ValueTraits<std::string>::text(out, e->first);
      out += ": ";
      ValueTraits<Value>::text(out, e->second);
    }
    out += '}';
  }
  static Json toJson(const Row& row) {
    Json j = Json::object();
    for (const Row::Entry* e : row.inOrder()) j[e->first] = ValueTraits<Value>::toJson(e->second);
    return j;
  }
  static Row fromJson(const Json& j) {
    if (!j.is_object()) wrongType("a map", j);
    Row::Builder b;
    for (auto it = j.begin(); it != j.end(); ++it) {
      try {
        b.set(it.key(), ValueTraits<Value>::fromJson(it.value()));
      } catch (const DecodeError& e) {
        throw DecodeError("[" + it.key() + "]: " + e.what());
      }
    }
    return std::move(b).build();
  }
  static QVariant toVariant(const Row& row) {
    QVariantMap out;
    for (const auto& [k, v] : row) out.insert(QString::fromStdString(k), ValueTraits<Value>::toVariant(v));
    return out;
  }
  static std::string typeName() { return "Map<String, " + ValueTraits<Value>::typeName() + ">"; }
};

}  // namespace qirvo::records
