#pragma once
// An LRU map of bounded size whose entries also vanish a fixed lifetime after they
// were added. Safe for concurrent use; a hit updates recency under its own lock.
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "httplib/vostrel/core/clock.h"

namespace corvel::vostrel::resolvertree {

template <class K, class V>
class ExpiringLru {
 public:
  ExpiringLru(size_t capacity, Duration lifetime, std::shared_ptr<Clock> clock)
      : capacity_(capacity), lifetime_(lifetime), clock_(std::move(clock)) {}

  void add(const K& key, V value) {
    std::lock_guard lock(m_);
    const auto now = clock_->now();
    if (auto it = index_.find(key); it != index_.end()) {
      order_.erase(it->second);
      index_.erase(it);
    }
    order_.push_front(Entry{key, std::move(value), now + lifetime_});
    index_[key] = order_.begin();
    while (order_.size() > capacity_) {
      index_.erase(order_.back().key);
      order_.pop_back();
    }
  }

  std::optional<V> get(const K& key) {
    std::lock_guard lock(m_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    if (clock_->now() > it->second->expiresAt) {
      order_.erase(it->second);
      index_.erase(it);
      return std::nullopt;
    }
    order_.splice(order_.begin(), order_, it->second);
    return it->second->value;
  }

  size_t size() const {
    std::lock_guard lock(m_);
    return order_.size();
  }

 private:
  struct Entry {
    K key;
    V value;
    SteadyClock::time_point expiresAt;
  };
  mutable std::mutex m_;
  size_t capacity_;
  Duration lifetime_;
  std::shared_ptr<Clock> clock_;
  std::list<Entry> order_;
  std::map<K, typename std::list<Entry>::iterator> index_;
};

}  // namespace corvel::vostrel::resolvertree
