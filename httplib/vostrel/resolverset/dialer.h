#pragma once
// The Dialer: host names resolved through a resolver tree instead of the system's
// resolver, addresses ordered by family and tried one after another.
#include <memory>
#include <string>
#include <vector>

#include "httplib/vostrel/core/resolver.h"

namespace corvel::vostrel {

using AddressFamilyPolicy = std::string;  // "auto", "prefer_ipv4", "prefer_ipv6", "ipv4_only", "ipv6_only"

struct DialerOptions {
  Duration Timeout{};  // above 0: the limit of one connection attempt
  AddressFamilyPolicy AddressFamily;
  LoggerPtr Logger;
};

struct AddressFamilies {
  bool ipv4 = false;
  bool ipv6 = false;
};

class Dialer {
 public:
  Dialer(ResolverPtr root, DialerOptions options = {});

  // A connected TCP socket for "host:port", owned by the caller.
  Result<int> DialContext(const Context& ctx, const std::string& network, const std::string& address) const;
  // The addresses to try for a host, in order (an IP literal is its own answer).
  Result<std::vector<std::string>> lookupIPsForNetwork(const Context& ctx, const std::string& host,
                                                       const std::string& network) const;
  Error Close();

  Result<AddressFamilies> effectiveAddressFamilies(const std::string& network) const;
  Error validateDialIP(const std::string& network, const std::string& ip) const;
  Result<std::vector<RecordType>> queryTypesForLookup(const std::string& network) const;
  Result<Records> lookup(const Context& ctx, const std::string& host, const std::string& network) const;
  std::vector<std::string> orderIPsForNetwork(const AddressFamilies& families, std::vector<std::string> v4,
                                              std::vector<std::string> v6) const;

  const ResolverPtr& root() const { return root_; }
  Duration timeout() const { return timeout_; }

 private:
  ResolverPtr root_;
  Duration timeout_;
  std::string addressFamily_;
  LoggerPtr logger_;
};

std::shared_ptr<Dialer> NewDialer(ResolverPtr root, DialerOptions options = {});

// "host:port" split as a dialler reads it; IPv6 hosts come without brackets.
Result<std::pair<std::string, std::string>> splitHostPort(const std::string& address);
bool isIPLiteral(const std::string& host);

}  // namespace corvel::vostrel
