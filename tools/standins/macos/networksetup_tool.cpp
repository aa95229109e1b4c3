// networksetup: lists services and reads and writes their DNS and proxy settings
// in the state. Errors go to stderr with exit 4 (the emulator's own choice), so
// callers that check the exit code see them.
#include <arpa/inet.h>

#include <algorithm>
#include <functional>
#include <map>

#include "tools/standins/macos/network_tools.h"

namespace qirvo::macos_tools {

namespace {

constexpr const char* kHeading = "An asterisk (*) denotes that a network service is disabled.\n";
constexpr int kParameterError = 4;

ToolResult invalidParameters(std::string detail = {}) {
  return {kParameterError, {}, detail + "** Error: The parameters were not valid.\n"};
}

ToolResult unknownService(const std::string& name) {
  return invalidParameters(name + " is not a recognized network service.\n");
}

json* findService(json& state, const std::string& name) {
  for (auto& s : state["services"])
    if (s["name"] == name) return &s;
  return nullptr;
}

bool isIpAddress(const std::string& text) {
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

bool parseOnOff(const std::string& text, bool& on) {
  if (text == "on" || text == "On" || text == "ON") return on = true, true;
  if (text == "off" || text == "Off" || text == "OFF") return on = false, true;
  return false;
}

bool parsePort(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), ::isdigit)) return false;
  port = std::stoi(text);
  return port <= 65535;
}

// The proxy kinds by the stem of their option names.
const std::map<std::string, std::string> kProxyKinds = {
    {"webproxy", "webProxy"}, {"securewebproxy", "secureWebProxy"}, {"socksfirewallproxy", "socksProxy"}};

// Runs change on the named service inside one locked update; an unknown name
// changes nothing.
ToolResult changeService(StateStore& store, const std::string& name,
                         const std::function<ToolResult(json&)>& change) {
  ToolResult result;
  bool found = false;
  store.update([&](json& state) {
    json* s = findService(state, name);
    if (!s) return;
    found = true;
    result = change(*s);
  });
  return found ? result : unknownService(name);
}

// Answers from the named service as it is now; an unknown name is an error.
ToolResult readService(StateStore& store, const std::string& name,
                       const std::function<ToolResult(const json&)>& answer) {
  json state = store.read();
  json* s = findService(state, name);
  return s ? answer(*s) : unknownService(name);
}

ToolResult listAll(const json& state) {
  ToolResult r;
  r.out = kHeading;
  for (const auto& s : state["services"])
    r.out += (s.value("enabled", true) ? "" : "*") + s["name"].get<std::string>() + "\n";
  return r;
}

ToolResult listOrder(const json& state) {
  ToolResult r;
  r.out = kHeading;
  int n = 0;
  for (const auto& s : state["services"]) {
    const std::string name = s["name"];
    r.out += "(" + std::to_string(++n) + ") " + (s.value("enabled", true) ? "" : "*") + name + "\n";
    r.out += "(Hardware Port: " + s.value("hardwarePort", name) + ", Device: " + s.value("device", "") + ")\n\n";
  }
  return r;
}

ToolResult getProxy(const json& service, const std::string& field) {
  const json& p = service[field];
  ToolResult r;
  r.out = std::string("Enabled: ") + (p.value("enabled", false) ? "Yes" : "No") + "\n" +
          "Server: " + p.value("host", "") + "\n" + "Port: " + std::to_string(p.value("port", 0)) + "\n" +
          "Authenticated Proxy Enabled: 0\n";
  return r;
}

bool bypassIsEmpty(const json& bypass) {
  for (const auto& d : bypass)
    if (d != "" && d != "Empty") return false;
  return true;
}

}  // namespace

ToolResult runNetworksetup(const Args& args, StateStore& store) {
  if (args.empty()) return {1, {}, "Usage: networksetup <option> [arguments]\n"};
  const std::string& option = args[0];
  const size_t n = args.size();

  if (option == "-listallnetworkservices" && n == 1) return listAll(store.read());
  if (option == "-listnetworkserviceorder" && n == 1) return listOrder(store.read());

  if (n < 2) return invalidParameters();
  const std::string& name = args[1];

  if (option == "-getdnsservers" && n == 2) {
    return readService(store, name, [&](const json& s) {
      ToolResult r;
      if (s["dns"].empty()) r.out = "There aren't any DNS Servers set on " + name + ".\n";
      for (const auto& d : s["dns"]) r.out += d.get<std::string>() + "\n";
      return r;
    });
  }
  if (option == "-setdnsservers" && n >= 3) {
    json dns = json::array();
    if (!(n == 3 && (args[2] == "Empty" || args[2] == "empty"))) {
      for (size_t i = 2; i < n; ++i) {
        if (!isIpAddress(args[i])) return invalidParameters(args[i] + " is not a valid IP address.\n");
        dns.push_back(args[i]);
      }
    }
    return changeService(store, name, [&](json& s) {
      s["dns"] = dns;
      return ToolResult{};
    });
  }
  if (option == "-getproxybypassdomains" && n == 2) {
    return readService(store, name, [&](const json& s) {
      ToolResult r;
      if (bypassIsEmpty(s["bypassDomains"])) r.out = "There aren't any bypass domains set on " + name + ".\n";
      else
        for (const auto& d : s["bypassDomains"]) r.out += d.get<std::string>() + "\n";
      return r;
    });
  }
  if (option == "-setproxybypassdomains" && n >= 3) {
    // Kept as given: one argument may hold several comma-joined domains.
    json raw(std::vector<std::string>(args.begin() + 2, args.end()));
    return changeService(store, name, [&](json& s) {
      s["bypassDomains"] = raw;
      return ToolResult{};
    });
  }
  if (option == "-setautoproxystate" && n == 3) {
    bool on = false;
    if (!parseOnOff(args[2], on)) return invalidParameters();
    return changeService(store, name, [&](json& s) {
      s["autoProxy"]["enabled"] = on;
      return ToolResult{};
    });
  }
  if (option == "-getautoproxyurl" && n == 2) {
    return readService(store, name, [&](const json& s) {
      const std::string url = s["autoProxy"].value("url", "");
      return ToolResult{0, "URL: " + (url.empty() ? std::string("(null)") : url) + "\nEnabled: " +
                               (s["autoProxy"].value("enabled", false) ? "Yes" : "No") + "\n", {}};
    });
  }
  if (option == "-setnetworkserviceenabled" && n == 3) {
    bool on = false;
    if (!parseOnOff(args[2], on)) return invalidParameters();
    return changeService(store, name, [&](json& s) {
      s["enabled"] = on;
      return ToolResult{};
    });
  }
  if (option == "-getnetworkserviceenabled" && n == 2) {
    return readService(store, name, [](const json& s) {
      return ToolResult{0, s.value("enabled", true) ? "Enabled\n" : "Disabled\n", {}};
    });
  }

  for (const auto& [stem, field] : kProxyKinds) {
    if (option == "-get" + stem && n == 2) {
      return readService(store, name, [f = field](const json& s) { return getProxy(s, f); });
    }
    if (option == "-set" + stem + "state" && n == 3) {
      bool on = false;
      if (!parseOnOff(args[2], on)) return invalidParameters();
      return changeService(store, name, [&, f = field](json& s) {
        s[f]["enabled"] = on;
        return ToolResult{};
      });
    }
    // host port [authenticated user password]; setting a server turns the proxy on.
    if (option == "-set" + stem && (n == 4 || n == 7)) {
      int port = 0;
      if (args[2].empty() || !parsePort(args[3], port)) return invalidParameters();
      return changeService(store, name, [&, f = field](json& s) {
        s[f]["host"] = args[2];
        s[f]["port"] = port;
        s[f]["enabled"] = true;
        return ToolResult{};
      });
    }
  }
  return {1, {}, "networksetup: unsupported option or argument count: " + option + "\n"};
}

}  // namespace qirvo::macos_tools
