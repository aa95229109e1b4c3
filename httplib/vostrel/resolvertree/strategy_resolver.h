#pragma once
// The strategy node: hands its children to a strategy on every query.
#include <memory>
#include <vector>

#include "httplib/vostrel/core/once.h"
#include "httplib/vostrel/core/resolver.h"

namespace corvel::vostrel::resolvertree {

class StrategyResolver final : public Resolver, public Closer {
 public:
  StrategyResolver(std::string name, StrategyPtr strategy, std::vector<ResolverPtr> children);

  // Replaces the logger when one is given.
  StrategyResolver& WithLogger(LoggerPtr logger);

  std::string Name() const override;
  Result<Records> ResolveType(const Context& ctx, const std::string& host, RecordType type) override;
  Error Close() override;

  const std::vector<ResolverPtr>& children() const { return children_; }
  const StrategyPtr& strategy() const { return strategy_; }

 private:
  std::string name_;
  StrategyPtr strategy_;
  std::vector<ResolverPtr> children_;
  LoggerPtr logger_;
  CloseOnce close_;
};

Result<std::shared_ptr<StrategyResolver>> NewStrategyResolver(std::string name, StrategyPtr strategy,
                                                              std::vector<ResolverPtr> children);

}  // namespace corvel::vostrel::resolvertree
