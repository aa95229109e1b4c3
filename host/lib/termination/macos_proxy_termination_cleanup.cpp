#include "host/lib/termination/macos_proxy_termination_cleanup.h"

#include <QString>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "app/platform/shared_settings.h"
#include "app/platform/spawn.h"

namespace qirvo::host {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The signal handler can reach only plain globals.
int gSignalPipe[2] = {-1, -1};
struct sigaction gPrevious[3];

void onTerminationSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t n = write(gSignalPipe[1], &byte, 1);
  errno = saved;
}

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  const auto begin = s.find_first_not_of(ws);
  if (begin == std::string::npos) return {};
  return s.substr(begin, s.find_last_not_of(ws) - begin + 1);
}

}  // namespace

MacOSProxyTerminationCleanup::MacOSProxyTerminationCleanup(ProxyTerminationCleanupOptions options)
    : options_(std::move(options)) {
  if (!options_.log) options_.log = defaultHostLogSink();
  if (!options_.exitProcess) options_.exitProcess = [](int status) { _exit(status); };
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
  if (options_.networksetupPath.empty())
    options_.networksetupPath = platform::macosToolPath(QStringLiteral("/usr/sbin/networksetup")).toStdString();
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
  options_.log(HostLogLevel::info, "SYS_PROXY", "termination signal received, closing macOS system proxy");
  for (const auto& service : networkServices()) closeSystemProxy(service);
  if (options_.flushLogs) options_.flushLogs();
  // _exit, not exit: static destructors and atexit handlers would run while the
  // UI thread still uses them.
  options_.exitProcess(128 + signal);
}

std::vector<std::string> MacOSProxyTerminationCleanup::parseNetworkServices(const std::string& output) {
  std::vector<std::string> services;
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find_first_of("\r\n", start);
    if (end == std::string::npos) end = output.size();
    const std::string piece = trim(output.substr(start, end - start));
    // The header line explains the asterisk; disabled services carry one.
    if (!piece.empty() && piece.find('*') == std::string::npos) services.push_back(piece);
    start = end + 1;
  }
  return services;
}

std::vector<std::string> MacOSProxyTerminationCleanup::networkServices() {
  const CommandResult result = runNetworkSetup({"-listallnetworkservices"}, true);
  if (result.status != 0) return {};
  return parseNetworkServices(result.output);
}

void MacOSProxyTerminationCleanup::closeSystemProxy(const std::string& service) {
  runNetworkSetup({"-setautoproxystate", service, "off"}, false);
  runNetworkSetup({"-setwebproxystate", service, "off"}, false);
  runNetworkSetup({"-setsecurewebproxystate", service, "off"}, false);
  runNetworkSetup({"-setsocksfirewallproxystate", service, "off"}, false);
  runNetworkSetup({"-setproxybypassdomains", service, ""}, false);
}

CommandResult MacOSProxyTerminationCleanup::runNetworkSetup(const std::vector<std::string>& arguments,
                                                            bool captureOutput) {
  std::vector<std::string> argv{options_.networksetupPath};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // Both pipes are drained while waiting, so a child that writes a lot is not
  // mistaken for a hang.
  const platform::RunResult run = platform::runBlocking(argv, options_.commandLimit);
  if (!run.started) return {-1, {}};
  if (run.timedOut) return {-2, {}};
  CommandResult result;
  result.status = run.signal != 0 ? 128 + run.signal : run.exitCode;
  if (captureOutput && QString::fromUtf8(run.out).toUtf8() == QByteArray::fromStdString(run.out))
    result.output = run.out;
  return result;
}

}  // namespace qirvo::host
