#include "app/state/models/delay_row.h"

#include <algorithm>
#include <functional>

namespace qirvo::state {

std::size_t DelayRow::shardOf(const std::string& name) {
  // The top bits of a Fibonacci mix: the shard's own hash table buckets by the
  // low bits of the same hash, which would otherwise be alike within a shard.
  const std::uint64_t h = static_cast<std::uint64_t>(std::hash<std::string>{}(name));
  return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ULL) >> 58);
}
static_assert(DelayRow::kShardCount == 64, "shardOf keeps the top six bits");

const DelayRow::Value* DelayRow::findIn(const Table* table, const std::string& name) {
  if (!table) return nullptr;
  const Shard* shard = table->shards[shardOf(name)].get();
  if (!shard) return nullptr;
  auto it = shard->entries.find(name);
  return it == shard->entries.end() ? nullptr : &it->second;
}

DelayRow::DelayRow(std::initializer_list<Entry> entries) {
  Builder b;
  for (const Entry& e : entries)
    if (!b.contains(e.first)) b.set(e.first, e.second);
  *this = std::move(b).build();
}

DelayRow::DelayRow(const Storage& entries) {
  Builder b;
  for (const auto& [name, value] : entries) b.set(name, value);
  *this = std::move(b).build();
}

const DelayRow::Value* DelayRow::find(const std::string& name) const { return findIn(table_.get(), name); }

std::vector<const DelayRow::Entry*> DelayRow::inOrder() const {
  std::vector<std::pair<std::uint64_t, const Entry*>> numbered;
  numbered.reserve(size());
  if (table_)
    for (const auto& shard : table_->shards) {
      if (!shard) continue;
      std::size_t i = 0;
      for (const Entry& e : shard->entries) numbered.emplace_back(shard->order[i++], &e);
    }
  std::sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const Entry*> out;
  out.reserve(numbered.size());
  for (const auto& [n, e] : numbered) out.push_back(e);
  return out;
}

DelayRow DelayRow::with(std::string name, Value value) const {
  Builder b = toBuilder();
  b.set(std::move(name), value);
  return std::move(b).build();
}

bool DelayRow::sameEntries(const DelayRow& a, const DelayRow& b) {
  if (a.sharesStorageWith(b)) return true;
  if (a.size() != b.size()) return false;
  // Equal sizes, so neither table is missing unless both rows are empty.
  if (!a.table_ || !b.table_) return true;
  for (std::size_t i = 0; i < kShardCount; ++i) {
    const Shard* sa = a.table_->shards[i].get();
    const Shard* sb = b.table_->shards[i].get();
    if (sa == sb) continue;
    const std::size_t na = sa ? sa->entries.size() : 0, nb = sb ? sb->entries.size() : 0;
    if (na != nb) return false;
    if (na == 0) continue;
    for (const auto& [name, value] : sa->entries) {
      auto it = sb->entries.find(name);
      if (it == sb->entries.end() || !records::deepEqual(value, it->second)) return false;
    }
  }
  return true;
}

std::size_t DelayRow::sharedShards(const DelayRow& a, const DelayRow& b) {
  if (a.sharesStorageWith(b)) return kShardCount;
  if (!a.table_ || !b.table_) return 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < kShardCount; ++i)
    if (a.table_->shards[i] && a.table_->shards[i] == b.table_->shards[i]) ++n;
  return n;
}

const DelayRow::Value* DelayRow::Builder::find(const std::string& name) const { return findIn(view(), name); }

DelayRow::Builder& DelayRow::Builder::set(std::string name, Value value) {
  if (!own_) own_.emplace(from_ ? *from_ : Table{});
  const std::size_t i = shardOf(name);
  if (!mine_[i]) {
    const Shard* shared = own_->shards[i].get();
    mine_[i] = shared ? std::make_shared<Shard>(*shared) : std::make_shared<Shard>();
    own_->shards[i] = mine_[i];
  }
  Shard& shard = *mine_[i];
  auto it = shard.entries.find(name);
  if (it != shard.entries.end()) {
    it.value() = value;
    return *this;
  }
  shard.entries.emplace(std::move(name), value);
  shard.order.push_back(own_->next++);
  ++own_->size;
  return *this;
}

DelayRow DelayRow::Builder::build() && {
  DelayRow out;
  if (!own_) {
    out.table_ = std::move(from_);
    return out;
  }
  mine_ = {};  // the built row's shards are no longer this builder's to edit
  out.table_ = std::make_shared<const Table>(std::move(*own_));
  own_.reset();
  return out;
}

}  // namespace qirvo::state
