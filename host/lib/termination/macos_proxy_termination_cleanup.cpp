#include "host/lib/termination/macos_proxy_termination_cleanup.h"

#include <QString>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "app/platform/macos_tool_paths.h"
#include "app/shell/settings/shared_settings.h"

namespace qirvo::host {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr const char* kTag = "SYS_PROXY";

// The signal handler can reach only plain globals.
int gSignalPipe[2] = {-1, -1};
struct sigaction gPrevious[3];

void onTerminationSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t n = write(gSignalPipe[1], &byte, 1);
  errno = saved;
}

HostLogLevel hostLevel(network::ClearLogLevel level) {
  switch (level) {
    case network::ClearLogLevel::info:
      return HostLogLevel::info;
    case network::ClearLogLevel::warning:
      return HostLogLevel::warning;
    case network::ClearLogLevel::error:
      break;
  }
  return HostLogLevel::error;
}

bool validUtf8(const std::string& text) {
  return QString::fromUtf8(text).toUtf8() == QByteArray::fromStdString(text);
}

}  // namespace

MacOSProxyTerminationCleanup::MacOSProxyTerminationCleanup(ProxyTerminationCleanupOptions options)
    : options_(std::move(options)) {
  if (!options_.log) options_.log = defaultHostLogSink();
  if (!options_.exitProcess) options_.exitProcess = [](int status) { _exit(status); };
  if (!options_.gate) options_.gate = &network::processSystemProxyGate();
}

MacOSProxyTerminationCleanup::~MacOSProxyTerminationCleanup() {
  if (!installed_) return;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
  const unsigned char stop = 0;
  [[maybe_unused]] ssize_t n = write(gSignalPipe[1], &stop, 1);
  if (thread_.joinable()) thread_.join();
  close(gSignalPipe[0]);
  close(gSignalPipe[1]);
  gSignalPipe[0] = gSignalPipe[1] = -1;
}

void MacOSProxyTerminationCleanup::install() {
  if (installed_) return;
  if (gSignalPipe[0] >= 0) throw std::logic_error("termination clean-up already installed in this process");
  // The tool path and the runner are settled here, on the installing thread.
  runner();
  if (pipe2(gSignalPipe, O_CLOEXEC) != 0) throw std::runtime_error("termination clean-up: no pipe");
  thread_ = std::thread([this] { threadMain(); });
  for (int i = 0; i < 3; ++i) {
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(kSignals[i], &action, &gPrevious[i]);
  }
  installed_ = true;
}

const network::BlockingToolRunner& MacOSProxyTerminationCleanup::runner() {
  if (!options_.runner) {
    if (options_.networksetupPath.empty())
      options_.networksetupPath =
          platform::macosToolPath(QString::fromLatin1(platform::kNetworksetupPath)).toStdString();
    options_.runner = network::spawningToolRunner(options_.networksetupPath, options_.commandLimit);
  }
  return options_.runner;
}

void MacOSProxyTerminationCleanup::threadMain() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = read(gSignalPipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == 0) return;
    handleTermination(byte);
  }
}

void MacOSProxyTerminationCleanup::handleTermination(int signal) {
  if (isCleaningUp_) return;
  isCleaningUp_ = true;
  options_.log(HostLogLevel::info, kTag, "termination signal received, closing macOS system proxy");
  // From here on no write of the app's starts; one that is going is let finish
  // first, so that the clear below is the last write.
  if (!options_.gate->close(options_.writeDrainLimit))
    options_.log(HostLogLevel::warning, kTag, "a system-proxy write of the app was still running; clearing anyway");
  network::clearOwnSystemProxy(runner(), options_.gate->listenerPorts(),
                               [this](network::ClearLogLevel level, const std::string& line) {
                                 options_.log(hostLevel(level), kTag, line);
                               });
  if (options_.flushLogs) options_.flushLogs();
  // _exit, not exit: static destructors and atexit handlers would run while the
  // UI thread still uses them.
  options_.exitProcess(128 + signal);
}

CommandResult MacOSProxyTerminationCleanup::runNetworkSetup(const std::vector<std::string>& arguments,
                                                            bool captureOutput) {
  const network::ToolRun run = runner()(arguments);
  if (!run.started) return {-1, {}};
  if (run.timedOut) return {-2, {}};
  CommandResult result;
  result.status = run.exitCode;
  if (captureOutput && validUtf8(run.out)) result.output = run.out;
  return result;
}

}  // namespace qirvo::host
