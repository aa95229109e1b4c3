// What the two entries without a window share: how each makes its crash
// manager, its start-up context (always computed afresh, never the process's
// cached one) and its root container, and the overrides a host or a test adds
// after the root ones.
#pragma once

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "app/shell/crash/crash_manager.h"
#include "app/shell/init/startup_context.h"
#include "app/state/provider/provider.h"

namespace qirvo::platform {
class Messenger;
}

namespace qirvo::app {

using ContextPreparer =
    std::function<QCoro::Task<shell::StartupContext>(shell::CrashManager&, std::shared_ptr<shell::System>)>;

struct HeadlessEntryOptions {
  // The host channel behind the context and the secure store.
  platform::Messenger* messenger = nullptr;
  // None: a crash manager with the process's defaults.
  std::function<std::shared_ptr<shell::CrashManager>()> createCrashManager;
  // None: prepareStartupContext with cache false over the messenger and the
  // native library.
  ContextPreparer prepareContext;
  // The background task's full logger; none: the process's (initAppLogger).
  std::function<QCoro::Task<void>()> initLogger;
  // Appended after the root overrides: the rows no subsystem builds yet.
  std::vector<state::Override> extraOverrides;
};

// The name of an error's class without its namespaces ("StateError",
// "runtime_error"); "unknown" for what is no std::exception. One class, one name.
QString errorTypeName(const std::exception_ptr& error);

// The error text for log lines and (sealed) event data. C++ exceptions carry
// no stack trace, so the lines that would show one show the text alone.
QString errorText(const std::exception_ptr& error);

namespace detail {
// `prepare` when given, else prepareStartupContext over the messenger and the
// native library (remembered for the process when `cache`).
QCoro::Task<shell::StartupContext> prepareEntryContext(const ContextPreparer& prepare, platform::Messenger* messenger,
                                                       shell::CrashManager& crash, std::shared_ptr<shell::System> system,
                                                       bool cache);
std::shared_ptr<shell::CrashManager> createCrashManager(const HeadlessEntryOptions& options);
QCoro::Task<shell::StartupContext> prepareFreshContext(const HeadlessEntryOptions& options,
                                                       shell::CrashManager& crash);
}  // namespace detail

}  // namespace qirvo::app
