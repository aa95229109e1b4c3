#pragma once
// The stand-in's answer to collectTunDiagnostics: the TUN state, the reason it
// was asked for and the path of the executable that answers, so that a test can
// tell the shipped core from the installed copy.
#include <string>

namespace qirvo::standin {

// "tun=on reason=<reason> path=<executable>".
std::string tunDiagnosticsText(bool tunOn, const std::string& reason);

// The resolved path of the running executable; empty when it cannot be read.
std::string runningExecutablePath();

}  // namespace qirvo::standin
