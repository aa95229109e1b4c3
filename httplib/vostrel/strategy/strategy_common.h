#pragma once
// What the strategies share: the cost-bias wrapper, answer comparison, the context
// that outlives the caller's deadline, and strategy names.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "httplib/vostrel/core/resolver.h"

namespace corvel::vostrel::strategy {

class costBiasedResolver final : public Resolver, public Closer {
 public:
  costBiasedResolver(ResolverPtr resolver, Duration costBias) : resolver_(std::move(resolver)), costBias_(costBias) {}
  std::string Name() const override { return resolver_->Name(); }
  Result<Records> ResolveType(const Context& ctx, const std::string& host, RecordType type) override {
    return resolver_->ResolveType(ctx, host, type);
  }
  Error Close() override { return closeResolver(resolver_); }
  Duration costBias() const { return costBias_; }
  const ResolverPtr& resolver() const { return resolver_; }

 private:
  ResolverPtr resolver_;
  Duration costBias_;
};

ResolverPtr WithCostBias(ResolverPtr resolver, Duration bias);

bool recordsEqual(const Records& a, const Records& b, bool ignoreTTL);

// A context free of the caller's deadline that still follows the caller's
// cancellation (with its cause). Cancelling the handle (or dropping it) ends it.
class DetachedContext {
 public:
  DetachedContext(DetachedContext&&) noexcept = default;
  DetachedContext& operator=(DetachedContext&&) noexcept = default;
  ~DetachedContext() { cancel(); }

  const Context& context() const { return *ctx_; }
  void cancel(Error cause = Error()) const;

 private:
  friend DetachedContext detachFromCallerTimeout(const Context& parent);
  DetachedContext() = default;
  std::shared_ptr<Context> ctx_;
  std::shared_ptr<Context::Registration> watch_;
};

DetachedContext detachFromCallerTimeout(const Context& parent);

// "race", "fallback", ...; "strategy" for none.
std::string_view Name(const Strategy* strategy);

}  // namespace corvel::vostrel::strategy
