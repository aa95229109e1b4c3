#include "app/state/models/delay_row.h"

#include <algorithm>
#include <functional>

namespace qirvo::state {

namespace {

// The shard's own table hashes with the same function, so a lookup hashes the
// name once and hands that hash on.
constexpr std::size_t kFreshShardEntries = 8;

std::size_t nameHash(const std::string& name) { return std::hash<std::string>{}(name); }

std::size_t shardOfHash(std::size_t hash) {
  // The top bits of a Fibonacci mix: the shard's own hash table buckets by the
  // low bits of the same hash, which would otherwise be alike within a shard.
  return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ULL) >> 58);
}

}  // namespace

std::size_t DelayRow::shardOf(const std::string& name) { return shardOfHash(nameHash(name)); }
static_assert(DelayRow::kShardCount == 64, "shardOf keeps the top six bits");

const DelayRow::Value* DelayRow::findIn(const Table* table, const std::string& name) {
  if (!table) return nullptr;
  const std::size_t hash = nameHash(name);
  const Shard* shard = table->shards[shardOfHash(hash)].get();
  if (!shard) return nullptr;
  auto it = shard->entries.find(name, hash);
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

DelayRow::Shard& DelayRow::Builder::editableShard(std::size_t i) {
  if (!own_) own_.emplace(from_ ? *from_ : Table{});
  if (!mine_[i]) {
    const Shard* shared = own_->shards[i].get();
    if (shared) {
      mine_[i] = std::make_shared<Shard>(*shared);
    } else {
      // An empty table grows its buckets one doubling at a time from one; a
      // shard of a full test holds several entries from the start.
      mine_[i] = std::make_shared<Shard>();
      mine_[i]->entries.reserve(kFreshShardEntries);
      mine_[i]->order.reserve(kFreshShardEntries);
    }
    own_->shards[i] = mine_[i];
  }
  return *mine_[i];
}

bool DelayRow::Builder::setIfChanged(const std::string& name, Value value) {
  const std::size_t hash = nameHash(name);
  const std::size_t i = shardOfHash(hash);
  if (Shard* mine = mine_[i].get()) {
    auto it = mine->entries.find(name, hash);
    if (it != mine->entries.end()) {
      if (it->second == value) return false;
      it.value() = value;
      return true;
    }
  } else if (const Table* table = view(); table && table->shards[i]) {
    const Storage& entries = table->shards[i]->entries;
    auto it = entries.find(name, hash);
    if (it != entries.end()) {
      if (it->second == value) return false;
      editableShard(i).entries.find(name, hash).value() = value;
      return true;
    }
  }
  if (!value) return false;
  Shard& shard = editableShard(i);
  shard.entries.emplace(name, value);
  shard.order.push_back(own_->next++);
  ++own_->size;
  return true;
}

DelayRow::Builder& DelayRow::Builder::set(std::string name, Value value) {
  Shard& shard = editableShard(shardOf(name));
  // One lookup finds the entry or makes it.
  auto [it, inserted] = shard.entries.try_emplace(std::move(name), value);
  if (!inserted) {
    it.value() = value;
    return *this;
  }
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
