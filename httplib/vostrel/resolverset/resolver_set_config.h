#pragma once
// Resolver sets: a graph of transport, strategy and cache nodes described in JSON,
// validated as a whole and then built from the root down, each node once.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "httplib/vostrel/core/resolver.h"
#include "httplib/vostrel/transport/registry.h"

namespace corvel::vostrel::resolverset {

struct StrategyJSONConfig {
  std::string type;
  int64_t min_agreement = 0;
  bool ignore_ttl = false;
  int64_t min_samples = 0;
  int64_t fail = 0;
  int64_t rise = 0;
  std::string cooldown;
  std::string explore_interval;
  double alpha = 0;
  double beta = 0;
  double threshold_k = 0;
  std::string min_threshold;
  std::string max_threshold;
  std::string base_penalty;
};

struct StrategyChildJSONConfig {
  std::string id;
  std::string cost_bias;
};

struct CacheJSONConfig {
  int64_t size = 0;
  std::string min_ttl;
  std::string max_ttl;
};

struct ResolverNodeConfig {
  std::string id;
  std::string kind;
  std::string name;
  std::string uri;
  std::optional<StrategyJSONConfig> strategy;
  std::vector<StrategyChildJSONConfig> children;
  std::optional<CacheJSONConfig> cache;
  std::string child;
};

struct ResolverSetConfig {
  int64_t version = 0;
  std::string root;
  std::vector<ResolverNodeConfig> nodes;
};

using CompareDiscrepancyFn = std::function<void(const std::string& nodeID, const std::string& label,
                                                const std::string& host, RecordType type,
                                                const std::map<std::string, Records>& answers)>;

struct BuildOptions {
  LoggerPtr Logger;  // none: strategy nodes log nothing
  const transport::TransportResolverRegistry* TransportRegistry = nullptr;  // none: the default registry
  CompareDiscrepancyFn OnCompareDiscrepancy;
};

Result<ResolverSetConfig> ParseResolverSetConfig(std::string_view bytes);
Result<ResolverPtr> BuildResolverSet(const ResolverSetConfig* config, const BuildOptions& options);
Result<ResolverPtr> BuildResolverSetFromJSON(std::string_view bytes, const BuildOptions& options);

struct PreparedResolverSet {
  std::string rootID;
  std::map<std::string, ResolverNodeConfig> nodes;
};
Result<PreparedResolverSet> prepareResolverSetConfig(const ResolverSetConfig* config);

// Field "name" of a duration text: empty is 0; negative or unreadable fails.
Result<Duration> parseOptionalDuration(const std::string& field, const std::string& text);

// The JSON text of a set (members in their order, optional ones left out when empty).
std::string writeResolverSetConfig(const ResolverSetConfig& config);

}  // namespace corvel::vostrel::resolverset
