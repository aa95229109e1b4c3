#pragma once
#include <QProcess>

namespace qirvo::platform {

// Makes a QProcess start its child with default signal dispositions and an empty
// signal mask (the same reset that spawnChild does).
void prepareChildProcess(QProcess& process);

}  // namespace qirvo::platform
