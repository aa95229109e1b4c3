#include "host/lib/secure_store/in_memory_key_store.h"

namespace qirvo::host {

KeyItemLookup InMemoryKeyStore::findKey(std::string_view tag) {
  std::lock_guard lock(mutex_);
  ++findCalls_;
  if (faults_.find) return {*faults_.find, {}};
  const auto it = items_.find(tag);
  if (it == items_.end()) return {key_status::itemNotFound, {}};
  return {key_status::success, it->second.keyPem};
}

int32_t InMemoryKeyStore::addKey(std::string_view tag, std::string_view label, std::string_view keyPem) {
  std::lock_guard lock(mutex_);
  ++addCalls_;
  if (faults_.add) return *faults_.add;
  if (items_.find(tag) != items_.end()) return key_status::duplicateItem;
  items_.emplace(std::string(tag), Item{std::string(keyPem), std::string(label)});
  return key_status::success;
}

int32_t InMemoryKeyStore::deleteKey(std::string_view tag) {
  std::lock_guard lock(mutex_);
  ++deleteCalls_;
  if (faults_.remove) return *faults_.remove;
  const auto it = items_.find(tag);
  if (it == items_.end()) return key_status::itemNotFound;
  items_.erase(it);
  return key_status::success;
}

void InMemoryKeyStore::setFaults(const Faults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
}

void InMemoryKeyStore::putItem(const std::string& tag, const std::string& keyPem, const std::string& label) {
  std::lock_guard lock(mutex_);
  items_[tag] = Item{keyPem, label};
}

std::optional<std::string> InMemoryKeyStore::item(const std::string& tag) const {
  std::lock_guard lock(mutex_);
  const auto it = items_.find(tag);
  if (it == items_.end()) return std::nullopt;
  return it->second.keyPem;
}

std::optional<std::string> InMemoryKeyStore::label(const std::string& tag) const {
  std::lock_guard lock(mutex_);
  const auto it = items_.find(tag);
  if (it == items_.end()) return std::nullopt;
  return it->second.label;
}

size_t InMemoryKeyStore::itemCount() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

int InMemoryKeyStore::findCalls() const {
  std::lock_guard lock(mutex_);
  return findCalls_;
}

int InMemoryKeyStore::addCalls() const {
  std::lock_guard lock(mutex_);
  return addCalls_;
}

int InMemoryKeyStore::deleteCalls() const {
  std::lock_guard lock(mutex_);
  return deleteCalls_;
}

}  // namespace qirvo::host
