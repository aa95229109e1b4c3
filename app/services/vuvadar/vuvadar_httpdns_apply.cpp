// The service's HTTPDNS switch: the one library call made on the UI thread.
#include "app/services/vuvadar/credential_redaction.h"
#include "app/services/vuvadar/vuvadar_service.h"
#include "app/shell/sensitive/sensitive_value.h"

namespace qirvo::services {

QCoro::Task<std::optional<HttpdnsApplyResult>> VuvaDarService::applyHttpdnsConfig(QString config) {
  ensureInitialized();
  const QString sealed = encryptPayload(config);
  const std::optional<QString> answer = bindings_->setHttpdnsConfigSync(sealed);
  if (!answer) co_return std::nullopt;
  const HttpdnsApplyResult result = HttpdnsApplyResult::fromJson(decryptPayload(*answer));
  if (result.ok)
    log(VuvaDarLogLevel::info, "VuvaDar", "HTTPDNS config applied");
  else
    log(VuvaDarLogLevel::warning, "VuvaDar",
        "HTTPDNS config failed: " + shell::sensitiveVuvaDarMessage(redactCredentials(result.error.value_or(""))));
  co_return result;
}

}  // namespace qirvo::services
