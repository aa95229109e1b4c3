#pragma once
// The four basic strategies: race, fallback, consensus and compare.
#include <functional>
#include <map>
#include <string>

#include "httplib/vostrel/core/resolver.h"

namespace corvel::vostrel::strategy {

// Every child at once; the first success wins and the others are cancelled.
class Race final : public Strategy {
 public:
  std::string_view StrategyName() const override { return "race"; }
  Result<Records> ResolveType(const Context& ctx, const std::string& host, RecordType type,
                              const std::vector<ResolverPtr>& children, Logger& logger) override;
};

// One child after another until one succeeds.
class Fallback final : public Strategy {
 public:
  std::string_view StrategyName() const override { return "fallback"; }
  Result<Records> ResolveType(const Context& ctx, const std::string& host, RecordType type,
                              const std::vector<ResolverPtr>& children, Logger& logger) override;
};

// Every child; an answer given by enough of them wins.
class Consensus final : public Strategy {
 public:
  int MinAgreement = 0;  // below 1: a strict majority of the children
  bool IgnoreTTL = false;

  std::string_view StrategyName() const override { return "consensus"; }
  Result<Records> ResolveType(const Context& ctx, const std::string& host, RecordType type,
                              const std::vector<ResolverPtr>& children, Logger& logger) override;
};

// Every child; differences between their answers are reported.
class Compare final : public Strategy {
 public:
  using DiscrepancyFn =
      std::function<void(const std::string& host, RecordType type, const std::map<std::string, Records>& answers)>;
  DiscrepancyFn OnDiscrepancy;
  bool IgnoreTTL = false;

  std::string_view StrategyName() const override { return "compare"; }
  Result<Records> ResolveType(const Context& ctx, const std::string& host, RecordType type,
                              const std::vector<ResolverPtr>& children, Logger& logger) override;
};

}  // namespace corvel::vostrel::strategy
