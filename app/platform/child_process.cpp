#include "app/platform/child_process.h"

#include "app/platform/spawn.h"

namespace qirvo::platform {

void prepareChildProcess(QProcess& process) { process.setChildProcessModifier([] { resetSignalsInChild(); }); }

}  // namespace qirvo::platform
