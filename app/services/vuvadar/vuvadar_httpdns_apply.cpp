// The service's HTTPDNS switch. The library reads its cache files and may wait
// for a network thread of its own while it switches, so the call runs on a
// worker; the answer is read and logged back on the caller's thread.
#include <QThreadPool>

#include "app/services/vuvadar/credential_redaction.h"
#include "app/services/vuvadar/pool_call.h"
#include "app/services/vuvadar/vuvadar_service.h"
#include "app/shell/sensitive/sensitive_value.h"

namespace qirvo::services {
namespace {

// One thread, so that configurations reach the library in the order they were
// applied, and never behind the requests that fill the service's own workers.
// Never destroyed: a switch may still be running while the process exits.
QThreadPool& httpdnsWorker() {
  static QThreadPool* const pool = [] {
    auto* p = new QThreadPool();
    p->setMaxThreadCount(1);
    return p;
  }();
  return *pool;
}

}  // namespace

QCoro::Task<std::optional<HttpdnsApplyResult>> VuvaDarService::applyHttpdnsConfig(QString config) {
  ensureInitialized();
  if (!bindings_->set_httpdns_config) co_return std::nullopt;
  const QString sealed = encryptPayload(config);
  // The worker gets the bound exports and the sealed text, never the keys.
  PoolCall<std::optional<QString>> call(httpdnsWorker(),
                                        [lib = bindings_, sealed] { return lib->setHttpdnsConfigSync(sealed); });
  const std::optional<QString> answer = co_await std::move(call);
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
