#include <memory>

#include "httplib/vostrel/core/background.h"
#include "httplib/vostrel/core/mailbox.h"
#include "httplib/vostrel/strategy/strategies.h"

namespace corvel::vostrel::strategy {
namespace {

struct result {
  Records records;
  Error err;
  std::string resolver;
  Duration latency{};
};

}  // namespace

Result<Records> Race::ResolveType(const Context& ctx, const std::string& host, RecordType type,
                                  const std::vector<ResolverPtr>& children, Logger& logger) {
  if (children.empty()) return Records{};
  const Context raceCtx = Context::withCancel(ctx);
  auto queue = std::make_shared<Mailbox<result>>();
  for (const auto& child : children) {
    spawnBackground([child, raceCtx, queue, host, type] {
      const auto start = SteadyClock::now();
      auto answer = child->ResolveType(raceCtx, host, type);
      result r;
      r.resolver = child->Name();
      r.latency = SteadyClock::now() - start;
      if (answer) r.records = std::move(*answer);
      else r.err = answer.error();
      queue->put(std::move(r));
    });
  }
  Error last;
  for (size_t i = 0; i < children.size(); ++i) {
    result r;
    queue->wait(std::nullopt, nullptr, r);
    if (!r.err) {
      logger.Debug("resolver won race", {{"resolver", r.resolver}, {"latency", r.latency},
                                         {"type", std::string(recordTypeText(type))}});
      raceCtx.cancel();
      return std::move(r.records);
    }
    last = r.err;
  }
  raceCtx.cancel();
  return last;
}

}  // namespace corvel::vostrel::strategy
