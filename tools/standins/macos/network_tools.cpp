// scutil, route, ipconfig, netstat and ps: read-only views of the state, printed
// in the layout the macOS tools use.
#include <cstdio>

#include "tools/standins/macos/network_tools.h"

#include "tools/standins/macos/computer_name_tool.h"

namespace qirvo::macos_tools {

namespace {

std::vector<std::string> strings(const json& list) {
  std::vector<std::string> out;
  if (list.is_array())
    for (const auto& v : list)
      if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// Interface indexes as scutil shows them; stable per service position.
int interfaceIndex(const json& state, const std::string& device) {
  int i = 4;
  for (const auto& s : state["services"]) {
    if (s.value("device", "") == device) return i;
    ++i;
  }
  return i;
}

std::string padRight(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

void printResolver(std::string& out, const json& state, int number, const json& r, bool scoped) {
  out += "resolver #" + std::to_string(number) + "\n";
  if (r.contains("domain") && r["domain"].is_string() && !r["domain"].get<std::string>().empty())
    out += "  domain   : " + r["domain"].get<std::string>() + "\n";
  int i = 0;
  for (const auto& ns : strings(r.value("nameservers", json::array())))
    out += "  nameserver[" + std::to_string(i++) + "] : " + ns + "\n";
  const std::string device = r.value("interface", "");
  if (!device.empty())
    out += "  if_index : " + std::to_string(interfaceIndex(state, device)) + " (" + device + ")\n";
  const std::string options = r.value("options", "");
  if (!options.empty()) out += "  options  : " + options + "\n";
  out += std::string("  flags    : ") + (scoped ? "Scoped, " : "") + "Request A records\n";
  out += "  reach    : 0x00020002 (Reachable,Directly Reachable Address)\n";
  out += "\n";
}

json derivedResolvers(const json& state) {
  json list = json::array();
  if (const json* p = primaryService(state)) {
    auto dns = effectiveDns(state, *p);
    if (!dns.empty()) list.push_back(json{{"nameservers", dns}, {"interface", p->value("device", "")}});
  }
  list.push_back(json{{"domain", "local"}, {"options", "mdns"}});
  return list;
}

json derivedScopedResolvers(const json& state) {
  json list = json::array();
  for (const auto& s : state["services"]) {
    if (!s.value("enabled", true)) continue;
    auto dns = effectiveDns(state, s);
    if (!dns.empty()) list.push_back(json{{"nameservers", dns}, {"interface", s.value("device", "")}});
  }
  return list;
}

ToolResult scutilDns(const json& state) {
  const json resolvers = state["resolvers"].is_array() ? state["resolvers"] : derivedResolvers(state);
  const json scoped = state["scopedResolvers"].is_array() ? state["scopedResolvers"] : derivedScopedResolvers(state);
  ToolResult r;
  r.out = "DNS configuration\n\n";
  int n = 0;
  for (const auto& res : resolvers) printResolver(r.out, state, ++n, res, false);
  r.out += "DNS configuration (for scoped queries)\n\n";
  n = 0;
  for (const auto& res : scoped) printResolver(r.out, state, ++n, res, true);
  return r;
}

// The system-wide proxy view, taken from the primary service as macOS does.
ToolResult scutilProxy(const json& state) {
  ToolResult r;
  r.out = "<dictionary> {\n";
  const json* p = primaryService(state);
  if (p) {
    std::vector<std::string> exceptions;
    for (const auto& d : strings((*p)["bypassDomains"]))
      if (!d.empty() && d != "Empty") exceptions.push_back(d);
    if (!exceptions.empty()) {
      r.out += "  ExceptionsList : <array> {\n";
      for (size_t i = 0; i < exceptions.size(); ++i)
        r.out += "    " + std::to_string(i) + " : " + exceptions[i] + "\n";
      r.out += "  }\n";
    }
  }
  r.out += "  FTPPassive : 1\n";
  const std::pair<const char*, const char*> kinds[] = {{"HTTP", "webProxy"}, {"HTTPS", "secureWebProxy"}};
  auto kind = [&](const std::string& key, const char* field) {
    const json empty = json{{"enabled", false}, {"host", ""}, {"port", 0}};
    const json& proxy = p ? (*p)[field] : empty;
    r.out += "  " + key + "Enable : " + (proxy.value("enabled", false) ? "1" : "0") + "\n";
    const std::string host = proxy.value("host", "");
    if (!host.empty()) {
      r.out += "  " + key + "Port : " + std::to_string(proxy.value("port", 0)) + "\n";
      r.out += "  " + key + "Proxy : " + host + "\n";
    }
  };
  for (const auto& [key, field] : kinds) kind(key, field);
  if (p && (*p)["autoProxy"].value("enabled", false)) {
    r.out += "  ProxyAutoConfigEnable : 1\n";
    const std::string url = (*p)["autoProxy"].value("url", "");
    if (!url.empty()) r.out += "  ProxyAutoConfigURLString : " + url + "\n";
  }
  kind("SOCKS", "socksProxy");
  r.out += "}\n";
  return r;
}

json derivedRoutes(const json& state) {
  json routes = json::array();
  const json& def = state["defaultRoute"];
  if (def.is_object()) {
    const std::string dev = def.value("device", ""), gw = def.value("gateway", "");
    routes.push_back(json{{"destination", "default"}, {"gateway", gw}, {"flags", "UGScg"}, {"netif", dev}});
  }
  routes.push_back(json{{"destination", "127"}, {"gateway", "127.0.0.1"}, {"flags", "UCS"}, {"netif", "lo0"}});
  routes.push_back(json{{"destination", "127.0.0.1"}, {"gateway", "127.0.0.1"}, {"flags", "UH"}, {"netif", "lo0"}});
  if (def.is_object()) {
    const std::string dev = def.value("device", "");
    routes.push_back(json{{"destination", "192.168.1"},
                          {"gateway", "link#" + std::to_string(interfaceIndex(state, dev))},
                          {"flags", "UCS"},
                          {"netif", dev}});
  }
  routes.push_back(json{{"destination", "default"}, {"gateway", "fe80::%lo0"}, {"flags", "UGcIg"},
                        {"netif", "lo0"}, {"family", "inet6"}});
  return routes;
}

}  // namespace

const json* primaryService(const json& state) {
  const json& def = state["defaultRoute"];
  if (!def.is_object()) return nullptr;
  const std::string device = def.value("device", "");
  for (const auto& s : state["services"])
    if (s.value("device", "") == device) return &s;
  return nullptr;
}

std::vector<std::string> effectiveDns(const json& state, const json& service) {
  auto manual = strings(service["dns"]);
  if (!manual.empty()) return manual;
  const std::string device = service.value("device", "");
  const json& dhcp = state["dhcp"];
  if (dhcp.is_object() && dhcp.contains(device)) return strings(dhcp[device].value("domainNameServers", json::array()));
  return {};
}

ToolResult runScutil(const Args& args, StateStore& store) {
  if (args == Args{"--dns"}) return scutilDns(store.read());
  if (args == Args{"--proxy"}) return scutilProxy(store.read());
  if (args.size() == 2 && args[0] == "--get") return scutilGet(args[1], store);
  return {1, {}, "scutil: unsupported arguments (the emulator knows --dns, --proxy and --get)\n"};
}

ToolResult runRoute(const Args& args, StateStore& store) {
  Args rest = args;
  if (!rest.empty() && rest[0] == "-n") rest.erase(rest.begin());
  if (rest.size() != 2 || rest[0] != "get")
    return {64, {}, "usage: route [-dnqtv] command [[modifiers] args]\n(the emulator knows only \"get\")\n"};
  // Every destination goes by the default route on the emulated machine.
  const json state = store.read();
  const json& def = state["defaultRoute"];
  if (!def.is_object()) return {1, {}, "route: writing to routing socket: not in table\n"};
  const std::string target = rest[1] == "default" ? "default" : rest[1];
  ToolResult r;
  r.out = "   route to: " + target + "\n" + "destination: default\n" + "       mask: default\n" +
          "    gateway: " + def.value("gateway", "") + "\n" + "  interface: " + def.value("device", "") + "\n" +
          "      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING,GLOBAL>\n" +
          " recvpipe  sendpipe  ssthresh  rtt,msec    rttvar  hopcount      mtu     expire\n" +
          "       0         0         0         0         0         0      1500         0 \n";
  return r;
}

ToolResult runIpconfig(const Args& args, StateStore& store) {
  if (args.size() != 2 || (args[0] != "getpacket" && args[0] != "getifaddr"))
    return {1, {}, "usage: ipconfig <command> <args>\n(the emulator knows getpacket and getifaddr)\n"};
  const json state = store.read();
  const json& dhcp = state["dhcp"];
  if (!dhcp.is_object() || !dhcp.contains(args[1]) || !dhcp[args[1]].is_object()) return {1, {}, {}};
  const json& packet = dhcp[args[1]];
  const std::string address = packet.value("address", "0.0.0.0");
  const std::string router = packet.value("router", "");
  if (args[0] == "getifaddr") return {0, address + "\n", {}};
  auto dns = strings(packet.value("domainNameServers", json::array()));
  std::string out = "op = BOOTREPLY\nhtype = 1\nflags = 0\nhlen = 6\nhops = 0\nxid = 0x5e0b1a2c\nsecs = 0\n"
                    "ciaddr = 0.0.0.0\nyiaddr = " + address + "\nsiaddr = " + (router.empty() ? "0.0.0.0" : router) +
                    "\ngiaddr = 0.0.0.0\nchaddr = 3c:22:fb:0:0:1\nsname = \nfile = \noptions:\n";
  std::vector<std::string> options = {"dhcp_message_type (uint8): ACK 0x5"};
  if (!router.empty()) options.push_back("server_identifier (ip): " + router);
  options.push_back("lease_time (uint32): 0x15180");
  options.push_back("subnet_mask (ip): 255.255.255.0");
  if (!router.empty()) options.push_back("router (ip_mult): {" + router + "}");
  if (!dns.empty()) {
    std::string line = "domain_name_server (ip_mult): {";
    for (size_t i = 0; i < dns.size(); ++i) line += (i ? ", " : "") + dns[i];
    options.push_back(line + "}");
  }
  options.push_back("end (none): ");
  out += "Options count is " + std::to_string(options.size()) + "\n";
  for (const auto& o : options) out += o + "\n";
  return {0, out, {}};
}

ToolResult runNetstat(const Args& args, StateStore& store) {
  if (args != Args{"-rn"} && args != Args{"-nr"} && args != Args{"-r", "-n"} && args != Args{"-n", "-r"})
    return {1, {}, "netstat: unsupported arguments (the emulator knows -rn)\n"};
  const json state = store.read();
  const json routes = state["routes"].is_array() ? state["routes"] : derivedRoutes(state);
  ToolResult r;
  r.out = "Routing tables\n";
  for (const std::string family : {"inet", "inet6"}) {
    const size_t width = family == "inet" ? 19 : 40;
    r.out += family == "inet" ? "\nInternet:\n" : "\nInternet6:\n";
    r.out += padRight("Destination", width) + padRight("Gateway", width) + padRight("Flags", 16) + "Netif Expire\n";
    for (const auto& route : routes) {
      if (route.value("family", "inet") != family) continue;
      r.out += padRight(route.value("destination", ""), width) + padRight(route.value("gateway", ""), width) +
               padRight(route.value("flags", "UGSc"), 16) + route.value("netif", "") + "\n";
    }
  }
  return r;
}

ToolResult runPs(const Args& args, StateStore& store) {
  const bool known = args == Args{"-axo", "comm="} || args == Args{"-ax", "-o", "comm="} ||
                     args == Args{"-axo", "command="} || args == Args{"-A", "-o", "comm="};
  if (!known) return {1, {}, "ps: unsupported arguments (the emulator knows -axo comm=)\n"};
  ToolResult r;
  for (const auto& p : strings(store.read()["processes"])) r.out += p + "\n";
  return r;
}

}  // namespace qirvo::macos_tools
