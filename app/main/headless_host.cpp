/*
 * Turns the command line into one headless command and that command's outcome into an exit code.
 * parseHeadlessCommand picks the command, and HeadlessRunner::start spawns a coroutine for it that
 * passes the code to finish. Failures are logged and flushed before finish runs, since the process
 * may end there. A service that started its VPN is the one outcome that leaves finish uncalled.
 */
#include "app/main/headless_host.h"

#include <exception>

#include "app/shell/logging/app_logger.h"
#include "app/state/async/spawn_guarded.h"

namespace qirvo::app {

namespace {

const QString kServiceFlag = QStringLiteral("--service");
const QString kTaskFlag = QStringLiteral("--background-task=");

void logUncaught(const QString& what, const std::exception_ptr& error) {
  shell::appLogger().tagError(QStringLiteral("APP"), what + QStringLiteral(" failed: ") + errorText(error));
  shell::flushAppLogger();
}

QCoro::Task<void> runService(std::shared_ptr<HeadlessEntryOptions> options, std::shared_ptr<ServiceRun> kept,
                             std::function<void(int)> finish) {
  std::exception_ptr failure;
  try {
    // _service takes its options by value and moves the overrides out of them, so it gets a copy
    // and the shared set stays whole.
    HeadlessEntryOptions copy = *options;
    auto entry = _service(std::move(copy));
    *kept = co_await entry;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logUncaught(QStringLiteral("Service"), failure);
    finish(1);
  } else if (!kept->vpnStarted) {
    shell::appLogger().tagError(QStringLiteral("APP"), QStringLiteral("Service ended without starting the VPN"));
    shell::flushAppLogger();
    finish(1);
  }
}

QCoro::Task<void> runTask(std::shared_ptr<HeadlessEntryOptions> options,
                          std::shared_ptr<BackgroundTaskScheduler> scheduler, QString taskName,
                          std::function<void(int)> finish) {
  std::exception_ptr failure;
  bool result = false;
  try {
    backgroundTaskCallbackDispatcher(*scheduler, *options, nullptr);
    auto ran = scheduler->run(taskName, QVariantMap());
    result = co_await ran;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logUncaught(QStringLiteral("Background task"), failure);
    finish(1);
    co_return;
  }
  if (!result) {
    shell::appLogger().tagError(QStringLiteral("APP"), QStringLiteral("Background task failed: ") + taskName);
    shell::flushAppLogger();
  }
  finish(result ? 0 : 1);
}

}  // namespace

std::optional<HeadlessCommand> parseHeadlessCommand(const QStringList& arguments) {
  // Index 0 is the program itself. The first matching flag wins, so --service before
  // --background-task=sync selects the service.
  for (const QString& argument : arguments.mid(1)) {
    if (argument == kServiceFlag) return HeadlessCommand{HeadlessCommand::Kind::service, {}};
    // --background-task=sync yields the name sync; nothing after the equals sign yields an empty
    // name, which still counts as a command.
    if (argument.startsWith(kTaskFlag))
      return HeadlessCommand{HeadlessCommand::Kind::backgroundTask, argument.mid(kTaskFlag.size())};
  }
  return std::nullopt;
}

HeadlessRunner::HeadlessRunner(HeadlessCommand command, HeadlessEntryOptions options, std::function<void(int)> finish)
    : command_(std::move(command)),
      options_(std::make_shared<HeadlessEntryOptions>(std::move(options))),
      finish_(std::move(finish)) {}

// The coroutines take the shared pointers by value, so the options, the scheduler and the
// service's result stay alive even if the runner goes first.
void HeadlessRunner::start() {
  if (command_.kind == HeadlessCommand::Kind::service)
    async::spawnGuarded(runService(options_, serviceRun_, finish_), "service entry");
  else
    async::spawnGuarded(runTask(options_, scheduler_, command_.taskName, finish_), "background task");
}

}  // namespace qirvo::app
