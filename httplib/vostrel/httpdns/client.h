#pragma once
// The EMAS HTTPDNS client as its users hold it.
#include <memory>
#include <string>
#include <vector>

#include "httplib/vostrel/httpdns/resolver.h"
#include "httplib/vostrel/httpdns/types.h"

namespace corvel::httpdns {

class Client {
 public:
  virtual ~Client() = default;
  virtual Result<ResolveResult> Resolve(const Context& ctx, const std::string& domain,
                                        const std::vector<ResolveOption>& options = {}) = 0;
  virtual Error Close() = 0;
};

// Validates the configuration, builds the client and starts its background work
// (the first fetch of service addresses and the refresh every 8 hours).
Result<std::shared_ptr<Client>> NewClient(Config config);

// The same, with the resolver exposed for tests that look inside.
struct ClientParts {
  std::shared_ptr<Client> client;
  std::shared_ptr<Resolver> resolver;
};
Result<ClientParts> newClientWithParts(Config config, RandomSource random = secureRandom());

}  // namespace corvel::httpdns
