#include "app/main/headless_entry.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "app/services/vuvadar/vuvadar_service.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/window/system.h"

namespace qirvo::app {

namespace {

QString demangledName(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  QString text = QString::fromUtf8(status == 0 && name ? name : type.name());
  std::free(name);
  // Template arguments are not part of what a reader calls the class.
  const qsizetype angle = text.indexOf(QLatin1Char('<'));
  if (angle >= 0) text.truncate(angle);
  const qsizetype scope = text.lastIndexOf(QStringLiteral("::"));
  return scope >= 0 ? text.mid(scope + 2) : text;
}

}  // namespace

QString errorTypeName(const std::exception_ptr& error) {
  if (!error) return QStringLiteral("unknown");
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return demangledName(typeid(e));
  } catch (...) {
    return QStringLiteral("unknown");
  }
}

QString errorText(const std::exception_ptr& error) { return shell::describeErrorForLog(error); }

namespace detail {

std::shared_ptr<shell::CrashManager> createCrashManager(const HeadlessEntryOptions& options) {
  if (options.createCrashManager) return options.createCrashManager();
  return std::make_shared<shell::CrashManager>();
}

QCoro::Task<shell::StartupContext> prepareEntryContext(const ContextPreparer& prepare, platform::Messenger* messenger,
                                                       shell::CrashManager& crash, std::shared_ptr<shell::System> system,
                                                       bool cache) {
  if (prepare) {
    auto prepared = prepare(crash, std::move(system));
    shell::StartupContext context = co_await prepared;
    co_return context;
  }
  shell::StartupEnvironment environment;
  environment.messenger = messenger;
  environment.initializeVuvaDar = [] { return services::VuvaDarService::initialize(); };
  auto prepared = shell::prepareStartupContext(crash, std::move(system), std::move(environment), cache);
  shell::StartupContext context = co_await prepared;
  co_return context;
}

QCoro::Task<shell::StartupContext> prepareFreshContext(const HeadlessEntryOptions& options,
                                                       shell::CrashManager& crash) {
  auto prepared = prepareEntryContext(options.prepareContext, options.messenger, crash,
                                      shell::makeSystem(shell::SystemEntry::headless), false);
  shell::StartupContext context = co_await prepared;
  co_return context;
}

}  // namespace detail

}  // namespace qirvo::app
