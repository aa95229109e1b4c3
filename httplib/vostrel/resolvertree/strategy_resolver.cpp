#include "httplib/vostrel/resolvertree/strategy_resolver.h"

#include "httplib/vostrel/strategy/strategy_common.h"

namespace corvel::vostrel::resolvertree {

StrategyResolver::StrategyResolver(std::string name, StrategyPtr strategy, std::vector<ResolverPtr> children)
    : name_(std::move(name)),
      strategy_(std::move(strategy)),
      children_(std::move(children)),
      logger_(std::make_shared<NopLogger>()) {}

StrategyResolver& StrategyResolver::WithLogger(LoggerPtr logger) {
  if (logger) logger_ = std::move(logger);
  return *this;
}

std::string StrategyResolver::Name() const {
  const std::string base(strategy::Name(strategy_.get()));
  if (name_.empty()) return base;
  return base + "(" + name_ + ")";
}

Result<Records> StrategyResolver::ResolveType(const Context& ctx, const std::string& host, RecordType type) {
  return strategy_->ResolveType(ctx, host, type, children_, *logger_);
}

Error StrategyResolver::Close() {
  return close_.run([this] {
    std::vector<Error> errors;
    for (const auto& child : children_) errors.push_back(closeResolver(child));
    return Error::join(std::move(errors));
  });
}

Result<std::shared_ptr<StrategyResolver>> NewStrategyResolver(std::string name, StrategyPtr strategy,
                                                              std::vector<ResolverPtr> children) {
  if (!strategy) return Error::make("strategy resolver requires a strategy");
  if (children.empty()) return Error::make("strategy resolver requires at least one child");
  for (size_t i = 0; i < children.size(); ++i)
    if (!children[i]) return errorf("strategy resolver child %d is nil", i);
  return std::make_shared<StrategyResolver>(std::move(name), std::move(strategy), std::move(children));
}

}  // namespace corvel::vostrel::resolvertree
