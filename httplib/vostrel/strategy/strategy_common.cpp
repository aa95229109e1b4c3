#include "httplib/vostrel/strategy/strategy_common.h"

#include <map>
#include <utility>

namespace corvel::vostrel::strategy {

ResolverPtr WithCostBias(ResolverPtr resolver, Duration bias) {
  if (!resolver || bias <= Duration::zero()) return resolver;
  return std::make_shared<costBiasedResolver>(std::move(resolver), bias);
}

bool recordsEqual(const Records& a, const Records& b, bool ignoreTTL) {
  if (a.size() != b.size()) return false;
  std::map<std::pair<std::string, uint32_t>, int> counts;
  for (const auto& r : a) ++counts[{r.Value, ignoreTTL ? 0u : r.TTL}];
  for (const auto& r : b) {
    auto it = counts.find({r.Value, ignoreTTL ? 0u : r.TTL});
    if (it == counts.end() || it->second <= 0) return false;
    --it->second;
  }
  return true;
}

void DetachedContext::cancel(Error cause) const {
  if (!ctx_) return;
  ctx_->cancel(std::move(cause));
}

DetachedContext detachFromCallerTimeout(const Context& parent) {
  DetachedContext d;
  d.ctx_ = std::make_shared<Context>(Context::withCancel(Context::background()));
  std::weak_ptr<Context> weakChild = d.ctx_;
  // Runs on the parent's cancellation; a passed deadline also reaches here once
  // someone notices it, and is ignored so the detached work lives on.
  auto parentCopy = std::make_shared<Context>(parent);
  std::weak_ptr<Context> weakParent = parentCopy;
  d.watch_ = std::make_shared<Context::Registration>(parent.onCancel([weakChild, parentCopy] {
    auto child = weakChild.lock();
    if (!child) return;
    const Error err = parentCopy->err();
    if (err.is(deadlineExceededError())) return;
    child->cancel(parentCopy->cause() ? parentCopy->cause() : err);
  }));
  return d;
}

std::string_view Name(const Strategy* strategy) { return strategy ? strategy->StrategyName() : "strategy"; }

}  // namespace corvel::vostrel::strategy
