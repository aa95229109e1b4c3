// The feature cache's key store held in memory, counting its writes.
#pragma once

#include <optional>
#include <string>

#include "app/services/featureflag/feature_cache.h"

namespace qirvo::test {

class MemoryKeyStore : public services::FeatureCacheKeyStore {
 public:
  QCoro::Task<std::optional<std::string>> read() override {
    // A copy: the task takes what it returns.
    co_return std::optional<std::string>(value);
  }
  QCoro::Task<bool> write(std::string key) override {
    ++writes;
    value = std::move(key);
    co_return true;
  }
  std::optional<std::string> value;
  int writes = 0;
};

}  // namespace qirvo::test
