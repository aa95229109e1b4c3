/*
 * Offers a link to an already running instance and, when the hand-off reports true, ends this
 * process through the given exit or, without one, after flushing the logs.
 */
#include "app/main/link_check.h"

namespace qirvo::app {

QCoro::Task<void> forwardLinkOrContinue(QStringList arguments, shell::ProcessExit exit, shell::InstanceEndpoint endpoint) {
  const bool forwarded = co_await shell::handOffLinkToRunningInstance(std::move(arguments), endpoint);
  if (!forwarded) co_return;
  if (exit) {
    exit(0);
  } else {
    shell::flushLogsAndExit(0);
  }
}

QCoro::Task<void> forwardLinkOrContinue(QStringList arguments) {
  return forwardLinkOrContinue(std::move(arguments), shell::ProcessExit(), shell::instanceEndpoint());
}

}  // namespace qirvo::app
