#include "app/services/httpdns/httpdns_cold_start.h"

#include "app/services/vuvadar/credential_redaction.h"
#include "app/shell/logging/log_safe_text.h"

namespace qirvo::services {

QCoro::Task<void> preloadHttpdnsForColdStart(std::shared_ptr<VuvaDarService> service,
                                             std::shared_ptr<HttpdnsConfigRepository> repository,
                                             VuvaDarLogSink log) {
  if (!service->supportsHttpdnsConfig()) co_return;
  try {
    const QString text = co_await repository->loadForColdStart();
    if (text.isEmpty()) co_return;
    const auto result = co_await service->applyHttpdnsConfig(text);
    // A refused configuration was logged by the apply; it is no success to report.
    if (result && result->ok) log(VuvaDarLogLevel::info, "INIT", "HTTPDNS cold-start config applied");
  } catch (...) {
    log(VuvaDarLogLevel::info, "INIT",
        "HTTPDNS cold-start preload failed: " +
            redactCredentials(shell::describeErrorForLog(std::current_exception())));
  }
}

}  // namespace qirvo::services
