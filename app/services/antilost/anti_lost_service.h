#pragma once
// Domain discovery: finds a working endpoint of the feature-flag service when
// neither the cached nor the built-in one answers, by trying the discovery
// inputs one after the other over their channels.
#include <QCoroTask>

#include <memory>
#include <optional>
#include <vector>

#include "app/services/antilost/anti_lost_handler.h"

namespace qirvo::services {

class AntiLostService {
 public:
  // The handlers of "url", "dns_txt" and "html_parse", in that order, sharing the context.
  explicit AntiLostService(AntiLostContext context);
  // Over the process's opener (which may be absent) and the given settings.
  static AntiLostService forProcess(std::string clientKey, std::shared_ptr<VuvaDarService> service,
                                    DiscoverySettings settings = {});
  // Any handler list, tried in order for each input.
  explicit AntiLostService(std::vector<std::shared_ptr<AntiLostHandler>> handlers)
      : handlers_(std::move(handlers)) {}

  // The first healthy endpoint an input yields; later inputs are not tried.
  // Never throws: every failure is logged and the next input tried.
  QCoro::Task<std::optional<FeatureFlagConfig>> discover(std::vector<AntiLostInput> inputs) const;

  const std::vector<std::shared_ptr<AntiLostHandler>>& handlers() const { return handlers_; }

 private:
  std::vector<std::shared_ptr<AntiLostHandler>> handlers_;
};

}  // namespace qirvo::services
