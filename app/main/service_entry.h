// The headless service entry: the start-up context and root container of the
// interactive start without window, crash reporting or user interface, then the
// core made ready, the configuration applied and the VPN started. Its lines go
// to the fallback logger; the container, the crash manager and the context
// live as long as the process.
//
//   ServiceRun run = co_await _service(options);   // the host keeps `run` until it exits
#pragma once

#include <QCoroTask>
#include <QString>

#include <exception>
#include <memory>

#include "app/main/headless_entry.h"

namespace qirvo::app {

// What the entry leaves behind: never disposed by the entry, held by the host
// for the life of the process.
struct ServiceRun {
  bool vpnStarted = false;  // false: the core init or the apply stopped the entry
  std::shared_ptr<shell::CrashManager> crashManager;
  std::shared_ptr<shell::StartupContext> context;
  std::shared_ptr<state::ProviderContainer> container;
};

// Every step in order; an error no step catches ends the entry with it.
QCoro::Task<ServiceRun> _service(HeadlessEntryOptions options);

// The apply's error handler: logs the error and remembers its type name.
// Always false, the apply's result.
bool serviceApplyConfigErrorHandler(const std::exception_ptr& error, const QString& stackTrace,
                                    QString& rememberedType);

}  // namespace qirvo::app
