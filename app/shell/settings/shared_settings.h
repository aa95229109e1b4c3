#pragma once
// The machine-level settings that several subsystems (and the host) read. Each
// has one definition here; tests replace them through the environment.
#include <QString>

namespace qirvo::platform {

// The user's application-support directory (logs, crash log, secure store,
// preference file): Qt's AppDataLocation, or the test seam
// QIRVO_APP_SUPPORT_DIR (test_seams.h). Empty when the platform offers none.
QString applicationSupportDirectory();

// The macOS major version this build reports on Linux, where there is no macOS:
// QIRVO_MACOS_MAJOR_VERSION, 14 by default.
int reportedMacOsMajorVersion();

// The operating system's version text as macOS's process information gives it
// ("Version 14.0 (Build 23A344)"); on Linux the reported major version with the
// real kernel named: "Version 14.0 (Linux 6.1.0-18-amd64)". The start-up
// diagnostics and the crash records both show this text.
QString operatingSystemVersionText();

// Root of the macOS command-line tools. On macOS "/" (the tools sit at their real
// paths); on Linux the emulator's sysroot from QIRVO_TOOL_ROOT, else
// "<executable dir>/macos-tools".
QString macosToolRoot();

// The absolute path a macOS tool is run from on this machine, e.g.
// "/usr/sbin/networksetup" -> "<root>/usr/sbin/networksetup".
QString macosToolPath(const QString& macosAbsolutePath);

// The debug switch of the TV layout: QIRVO_TV_LAYOUT=1 turns it on; off by
// default and for every other value.
bool tvLayoutSwitch();

}  // namespace qirvo::platform
