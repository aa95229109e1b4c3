#pragma once
// The System record lives with the start-up facts (app/shell/startup/system.h);
// its two window actions are defined here, beside the window controller.
#include <QCoroTask>

#include "app/shell/startup/system.h"

namespace qirvo::shell {

// One turn of the event loop.
QCoro::Task<void> yieldToEventLoop();

}  // namespace qirvo::shell
