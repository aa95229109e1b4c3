#include "app/network/system_proxy/system_proxy_clear.h"

#include <algorithm>
#include <charconv>

#include "app/platform/spawn.h"

namespace qirvo::network {

namespace {

constexpr std::string_view kWhitespace = " \t\r\n\v\f";
constexpr std::string_view kUnknownServiceAnswer = "is not a recognized network service";

std::string_view trimmed(std::string_view s) {
  const auto begin = s.find_first_not_of(kWhitespace);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kWhitespace) - begin + 1);
}

template <class F>
void forEachLine(std::string_view text, F f) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    f(trimmed(text.substr(start, end - start)));
    start = end + 1;
  }
}

std::string firstLine(const ToolRun& run) {
  std::string line;
  for (const std::string* text : {&run.err, &run.out}) {
    forEachLine(*text, [&](std::string_view l) {
      if (line.empty() && !l.empty()) line = std::string(l);
    });
    if (!line.empty()) break;
  }
  return line;
}

bool pointsAt(const ProxyReading& r, const std::vector<int>& ports) {
  return r.enabled && r.server == kAppListenerHost && std::find(ports.begin(), ports.end(), r.port) != ports.end();
}

std::string quoted(const std::string& service) { return "\"" + service + "\""; }

// One service's readings, or none when the service is to be left as it is.
struct ServiceReadings {
  ProxyReading kinds[std::size(kProxyKinds)];
  ProxyReading autoProxy;
};

enum class ReadOutcome { read, unknownService, failed };

ReadOutcome readOne(const BlockingToolRunner& run, const ClearLog& log, std::vector<std::string> args,
                    ProxyReading& into) {
  const ToolRun r = run(args);
  switch (judgeRun(r)) {
    case RunOutcome::unknownService:
      return ReadOutcome::unknownService;
    case RunOutcome::failed:
      log(ClearLogLevel::error, describeRun(args, r));
      return ReadOutcome::failed;
    case RunOutcome::done:
      break;
  }
  const std::optional<ProxyReading> reading = parseProxyReading(r.out);
  if (!reading) {
    log(ClearLogLevel::error, commandText(args) + ": unreadable answer");
    return ReadOutcome::failed;
  }
  into = *reading;
  return ReadOutcome::read;
}

ReadOutcome readService(const BlockingToolRunner& run, const ClearLog& log, const std::string& service,
                        ServiceReadings& into) {
  for (std::size_t i = 0; i < std::size(kProxyKinds); ++i) {
    const ReadOutcome o = readOne(run, log, {std::string("-get") + kProxyKinds[i], service}, into.kinds[i]);
    if (o != ReadOutcome::read) return o;
  }
  return readOne(run, log, {"-getautoproxyurl", service}, into.autoProxy);
}

}  // namespace

BlockingToolRunner spawningToolRunner(std::string toolPath, std::chrono::milliseconds limit) {
  return [toolPath = std::move(toolPath), limit](const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{toolPath};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const platform::RunResult r = platform::runBlocking(argv, limit);
    ToolRun run;
    run.started = r.started;
    run.timedOut = r.timedOut;
    if (r.started && !r.timedOut) run.exitCode = r.signal != 0 ? 128 + r.signal : r.exitCode;
    run.out = r.out;
    run.err = r.err;
    run.startError = r.startError;
    return run;
  };
}

std::vector<std::string> parseServiceList(std::string_view text) {
  std::vector<std::string> services;
  forEachLine(text, [&](std::string_view line) {
    if (!line.empty() && line.find('*') == std::string_view::npos) services.emplace_back(line);
  });
  return services;
}

RunOutcome judgeRun(const ToolRun& run) {
  if (!run.started || run.timedOut) return RunOutcome::failed;
  if (run.exitCode == 0) return RunOutcome::done;
  if (run.exitCode > 0 && (run.out.find(kUnknownServiceAnswer) != std::string::npos ||
                           run.err.find(kUnknownServiceAnswer) != std::string::npos))
    return RunOutcome::unknownService;
  return RunOutcome::failed;
}

std::string commandText(const std::vector<std::string>& arguments) {
  std::string text = "networksetup";
  for (const std::string& a : arguments) text += " " + (a.empty() || a.find(' ') != std::string::npos ? quoted(a) : a);
  return text;
}

std::string describeRun(const std::vector<std::string>& arguments, const ToolRun& run) {
  std::string text = commandText(arguments);
  if (!run.started) return text + ": could not be started: " + run.startError;
  if (run.timedOut) return text + ": stopped at its time limit";
  text += run.exitCode < 0 ? std::string(": ended abnormally") : ": exit " + std::to_string(run.exitCode);
  const std::string detail = firstLine(run);
  return detail.empty() ? text : text + ": " + detail;
}

std::optional<ProxyReading> parseProxyReading(std::string_view text) {
  ProxyReading reading;
  bool sawEnabled = false;
  forEachLine(text, [&](std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view key = trimmed(line.substr(0, colon));
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (key == "Enabled") {
      sawEnabled = true;
      reading.enabled = value == "Yes";
    } else if (key == "Server") {
      reading.server = std::string(value);
    } else if (key == "Port") {
      int port = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec == std::errc() && end == value.data() + value.size()) reading.port = port;
    }
  });
  if (!sawEnabled) return std::nullopt;
  return reading;
}

std::vector<std::vector<std::string>> clearServiceCommands(const std::string& service) {
  return {{"-setautoproxystate", service, "off"},
          {"-setwebproxystate", service, "off"},
          {"-setsecurewebproxystate", service, "off"},
          {"-setsocksfirewallproxystate", service, "off"},
          {"-setproxybypassdomains", service, ""}};
}

bool clearOwnSystemProxy(const BlockingToolRunner& run, const std::vector<int>& listenerPorts, const ClearLog& log) {
  const std::vector<std::string> listArgs{"-listallnetworkservices"};
  const ToolRun listing = run(listArgs);
  if (judgeRun(listing) != RunOutcome::done) {
    log(ClearLogLevel::error, describeRun(listArgs, listing));
    return false;
  }
  bool ok = true;
  for (const std::string& service : parseServiceList(listing.out)) {
    ServiceReadings readings;
    const ReadOutcome read = readService(run, log, service, readings);
    if (read == ReadOutcome::unknownService) {
      log(ClearLogLevel::warning, "networksetup does not know the service " + quoted(service) + "; skipped");
      continue;
    }
    // A service whose proxies cannot be read may hold the user's: it stays.
    if (read == ReadOutcome::failed) {
      ok = false;
      continue;
    }
    std::vector<std::vector<std::string>> commands;
    bool userKept = readings.autoProxy.enabled;
    for (std::size_t i = 0; i < std::size(kProxyKinds); ++i) {
      if (pointsAt(readings.kinds[i], listenerPorts))
        commands.push_back({std::string("-set") + kProxyKinds[i] + "state", service, "off"});
      else if (readings.kinds[i].enabled)
        userKept = true;
    }
    if (commands.empty()) {
      if (userKept)
        log(ClearLogLevel::info,
            "service " + quoted(service) + " left alone: its proxy does not point at the app's listener");
      continue;
    }
    if (userKept) {
      log(ClearLogLevel::info, "service " + quoted(service) +
                                   ": switched off the proxies that point at the app's listener, kept its other "
                                   "proxy settings and bypass list");
    } else {
      commands = clearServiceCommands(service);
    }
    for (const std::vector<std::string>& args : commands) {
      const ToolRun r = run(args);
      const RunOutcome outcome = judgeRun(r);
      if (outcome == RunOutcome::unknownService) {
        log(ClearLogLevel::warning, "networksetup does not know the service " + quoted(service) + "; skipped");
        break;
      }
      if (outcome == RunOutcome::failed) {
        log(ClearLogLevel::error, describeRun(args, r));
        ok = false;
      }
    }
  }
  return ok;
}

}  // namespace qirvo::network
