#pragma once
// Sends a proxy selection to the core: the selection is stored first, then
// the core switches the group and drops its open connections, so they move to
// the new proxy. A reply that reports an error is not examined; the selection
// stays stored.
#include <QCoroTask>

#include <string>

namespace qirvo::config {
class CoreConfigApplier;
}
namespace qirvo::proxies {
class ProxySelectionService;
}

namespace qirvo::core {

class VpnCore;

class ProxyChangeService {
 public:
  ProxyChangeService(config::CoreConfigApplier& applier, proxies::ProxySelectionService& selection, VpnCore& core);

  // Stores the selection, then applyToCore.
  QCoro::Task<> select(std::string groupName, std::string proxyName);
  QCoro::Task<> applyToCore(std::string groupName, std::string proxyName);

  config::CoreConfigApplier& applier() const { return applier_; }

 private:
  config::CoreConfigApplier& applier_;
  proxies::ProxySelectionService& selection_;
  VpnCore& core_;
};

}  // namespace qirvo::core
