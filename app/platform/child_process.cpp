#include "app/platform/child_process.h"

#include <unistd.h>

#include "app/platform/spawn.h"

namespace qirvo::platform {

void prepareChildProcess(QProcess& process, bool ownProcessGroup) {
  process.setChildProcessModifier([ownProcessGroup] {
    // First: until the reset the child still runs our handlers.
    if (ownProcessGroup) ::setpgid(0, 0);
    resetSignalsInChild();
  });
}

}  // namespace qirvo::platform
