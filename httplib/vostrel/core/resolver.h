#pragma once
// The contract every node of a resolver tree speaks: transports at the leaves,
// strategy and cache nodes above them, the dialer at the root.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "httplib/common/context.h"
#include "httplib/common/duration.h"
#include "httplib/common/error.h"
#include "httplib/common/result.h"
#include "httplib/vostrel/core/record.h"

namespace corvel::vostrel {

class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual std::string Name() const = 0;
  // Safe to call from several threads at once.
  virtual Result<Records> ResolveType(const Context& ctx, const std::string& host, RecordType type) = 0;
  // The answer ResolveType() would give from what the node holds (a cache's
  // entry), without asking anyone or waiting; none when it would have to ask.
  // Safe to call from several threads at once.
  virtual std::optional<Records> CachedAnswer(const std::string& host, RecordType type) {
    (void)host;
    (void)type;
    return std::nullopt;
  }
};
using ResolverPtr = std::shared_ptr<Resolver>;

// Implemented by resolvers that hold sockets, connections or background work.
class Closer {
 public:
  virtual ~Closer() = default;
  virtual Error Close() = 0;
};

// Closes the resolver when it can be closed; success otherwise.
Error closeResolver(const ResolverPtr& resolver);

struct Field {
  std::string Key;
  std::variant<std::string, int64_t, Duration> Value;
};
// "1.5s" for durations, decimal for integers, the text itself otherwise.
std::string fieldValueText(const Field& field);

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Debug(std::string_view message, const std::vector<Field>& fields = {}) = 0;
  virtual void Info(std::string_view message, const std::vector<Field>& fields = {}) = 0;
  virtual void Error(std::string_view message, const corvel::Error& error, const std::vector<Field>& fields = {}) = 0;
};
using LoggerPtr = std::shared_ptr<Logger>;

class NopLogger final : public Logger {
 public:
  void Debug(std::string_view, const std::vector<Field>&) override {}
  void Info(std::string_view, const std::vector<Field>&) override {}
  void Error(std::string_view, const corvel::Error&, const std::vector<Field>&) override {}
};

class Strategy {
 public:
  virtual ~Strategy() = default;
  virtual std::string_view StrategyName() const = 0;
  virtual Result<Records> ResolveType(const Context& ctx, const std::string& host, RecordType type,
                                      const std::vector<ResolverPtr>& children, Logger& logger) = 0;
};
using StrategyPtr = std::shared_ptr<Strategy>;

}  // namespace corvel::vostrel
