#pragma once
#include <QProcess>

namespace qirvo::platform {

// Makes a QProcess start its child with default signal dispositions and an empty
// signal mask (the same reset that spawnChild does). With ownProcessGroup the
// child also leads a process group of its own, so that a signal sent to ours
// (Ctrl-C in the terminal) does not reach it.
void prepareChildProcess(QProcess& process, bool ownProcessGroup = false);

}  // namespace qirvo::platform
