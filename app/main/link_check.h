#pragma once
// The first step of the interactive start: a qirvo:// link given to a second
// start goes to the instance that already runs, and the second start ends.
#include <QCoroTask>
#include <QStringList>

#include "app/shell/startup/single_instance.h"
#include "app/shell/window/window_controller.h"

namespace qirvo::app {

// At the first link argument, when another instance answers: forwards it and ends
// the process with exit code 0, whether the forwarding succeeded or not. Returns
// (the start goes on) when there is no link or no other instance, or when an
// injected exit comes back.
QCoro::Task<void> forwardLinkOrContinue(QStringList arguments);
QCoro::Task<void> forwardLinkOrContinue(QStringList arguments, shell::ProcessExit exit, shell::InstanceEndpoint endpoint);

}  // namespace qirvo::app
