#pragma once
// Small fakes of the services' tests: the secure store as a map, and a
// feature-flag client's features as a JSON object.
#include <QCoroTask>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/services/remote_config/anti_lost_inputs_store.h"
#include "app/services/remote_config/remote_config_features.h"

namespace qirvo::services::test {

class MemoryStore : public KeyValueStore {
 public:
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    const auto it = values.find(key);
    co_return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  QCoro::Task<bool> write(std::string key, std::string value) override {
    ++writes;
    if (throwOnWrite) throw std::runtime_error("store gone");
    if (refuseWrites) co_return false;
    values[key] = std::move(value);
    co_return true;
  }
  std::map<std::string, std::string> values;
  int writes = 0;
  bool refuseWrites = false;  // the store reports the write as failed
  bool throwOnWrite = false;
};

class Features : public FeatureSource {
 public:
  explicit Features(Json features = Json::object()) : features_(std::move(features)) {}
  std::optional<Json> feature(std::string_view key) const override {
    const auto it = features_.find(std::string(key));
    if (it == features_.end()) return std::nullopt;
    return *it;
  }

 private:
  Json features_;
};

}  // namespace qirvo::services::test
