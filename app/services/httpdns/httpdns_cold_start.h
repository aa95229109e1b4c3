#pragma once
// The HTTPDNS step of a cold start: before remote configuration has answered,
// the configuration stored by the last run goes into the native library, so
// its requests resolve as they did then. Remote configuration runs it before
// its feature-flag client starts.
#include <QCoroTask>

#include <memory>

#include "app/services/httpdns/httpdns_config_store.h"
#include "app/services/vuvadar/vuvadar_service.h"

namespace qirvo::services {

// Does nothing when the library has no HTTPDNS export, and applies nothing
// when nothing (or "") is stored; the library then keeps HTTPDNS off. Never
// throws: a failure is logged and start-up goes on.
QCoro::Task<void> preloadHttpdnsForColdStart(std::shared_ptr<VuvaDarService> service,
                                             std::shared_ptr<HttpdnsConfigRepository> repository,
                                             VuvaDarLogSink log = defaultVuvaDarLogSink());

}  // namespace qirvo::services
