/*
 * Joins the TUN state, the given reason and the target of the /proc/self/exe link into one line,
 * with nothing after "path=" if reading the link fails.
 */
#include "tools/standins/core/tun_diagnostics.h"

#include <filesystem>
#include <system_error>

namespace qirvo::standin {

std::string runningExecutablePath() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

std::string tunDiagnosticsText(bool tunOn, const std::string& reason) {
  return std::string("tun=") + (tunOn ? "on" : "off") + " reason=" + reason + " path=" + runningExecutablePath();
}

}  // namespace qirvo::standin
