#pragma once
// A key store held in memory, for tests: items can be planted (also ones that are
// no usable key), every operation can be made to answer a given status, and
// the calls are counted.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "host/lib/secure_store/key_store.h"

namespace qirvo::host {

class InMemoryKeyStore : public KeyStore {
 public:
  struct Faults {
    // When set, the operation answers this status and changes nothing.
    std::optional<int32_t> find = std::nullopt;
    std::optional<int32_t> add = std::nullopt;
    std::optional<int32_t> remove = std::nullopt;
  };

  KeyItemLookup findKey(std::string_view tag) override;
  int32_t addKey(std::string_view tag, std::string_view label, std::string_view keyPem) override;
  int32_t deleteKey(std::string_view tag) override;

  void setFaults(const Faults& faults);
  void putItem(const std::string& tag, const std::string& keyPem, const std::string& label = {});
  std::optional<std::string> item(const std::string& tag) const;
  std::optional<std::string> label(const std::string& tag) const;
  size_t itemCount() const;

  int findCalls() const;
  int addCalls() const;
  int deleteCalls() const;

 private:
  struct Item {
    std::string keyPem;
    std::string label;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Item, std::less<>> items_;
  Faults faults_;
  int findCalls_ = 0;
  int addCalls_ = 0;
  int deleteCalls_ = 0;
};

}  // namespace qirvo::host
