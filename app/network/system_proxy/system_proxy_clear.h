#pragma once
// The one system-proxy clear of the process, shared by the app (its stop and
// exit paths, on a worker) and the host's termination clean-up (on its own
// thread, which has no event loop): a plain blocking function over an
// injectable networksetup runner, with the service-list parser and the reading
// of networksetup's answers that both need.
//
// The clear switches off only what still points at the app's own listener
// (127.0.0.1 and one of the app's ports): a proxy the user set up, on the same
// service or another, and the bypass list beside it stay as they are.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qirvo::network {

// Where the app points a service's proxies: the core's mixed port on this host.
inline constexpr const char* kAppListenerHost = "127.0.0.1";

// One networksetup run to its end or its time limit.
struct ToolRun {
  bool started = false;
  bool timedOut = false;
  int exitCode = -1;  // valid when it ran to its end; 128 + n when signal n ended it
  std::string out;
  std::string err;
  std::string startError;  // why it did not start
};

// Runs networksetup with these arguments (the tool's own path is the runner's
// business) and blocks until it has ended or was stopped at its limit.
using BlockingToolRunner = std::function<ToolRun(const std::vector<std::string>& arguments)>;

// A runner over the spawn helper: `toolPath` with each argument as one argv
// entry, killed at `limit`.
BlockingToolRunner spawningToolRunner(std::string toolPath, std::chrono::milliseconds limit);

// -listallnetworkservices: split at line breaks, each piece trimmed, empty
// pieces and pieces containing "*" (the heading, disabled services) dropped.
std::vector<std::string> parseServiceList(std::string_view text);

// How a run ended for a write: exit 0 is done; a non-zero exit with the tool's
// own answer for a service it does not know skips that service; anything else
// (no start, the time limit, another non-zero exit) is a failure.
enum class RunOutcome { done, unknownService, failed };
RunOutcome judgeRun(const ToolRun& run);
// "networksetup <arguments>" (an empty argument or one with blanks quoted).
std::string commandText(const std::vector<std::string>& arguments);
// commandText + ": <what happened>", for the log.
std::string describeRun(const std::vector<std::string>& arguments, const ToolRun& run);

// -getwebproxy, -getsecurewebproxy, -getsocksfirewallproxy and -getautoproxyurl
// answers: the "Enabled:", "Server:" and "Port:" lines. None without an
// "Enabled:" line.
struct ProxyReading {
  bool enabled = false;
  std::string server;
  int port = 0;
};
std::optional<ProxyReading> parseProxyReading(std::string_view text);

// The three proxy kinds the app sets, by the stem of their option names.
inline constexpr const char* kProxyKinds[] = {"webproxy", "securewebproxy", "socksfirewallproxy"};

// The five commands that clear a service wholly, in order.
std::vector<std::vector<std::string>> clearServiceCommands(const std::string& service);

enum class ClearLogLevel { info, warning, error };
using ClearLog = std::function<void(ClearLogLevel, const std::string& message)>;

// Lists the services and, for each in turn, reads its proxies: where every
// proxy that is on points at the app's listener, the five clear commands run;
// where some are the user's, only the app's ones are switched off (the bypass
// list stays); where none is the app's, the service is left alone. One line is
// logged for each service left (wholly or partly) alone, for each service the
// tool does not know and for each failed run. A failed run does not stop the
// next. True when the listing and every read and write needed were done.
bool clearOwnSystemProxy(const BlockingToolRunner& run, const std::vector<int>& listenerPorts, const ClearLog& log);

}  // namespace qirvo::network
