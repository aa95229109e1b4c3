// Every tool invocation the app and the host make, against a known machine, read
// back with the parsing rules the app applies to the real tools' output.
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "app/platform/macos_tool_paths.h"
#include "tests/tools/standins/macos/emulator_fixture.h"

namespace qirvo::macos_tools::test {
namespace {

std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Empty pieces are kept, so "a\n" gives "a" and "". The separator must not be empty, or the search
// would never move forward.
std::vector<std::string> split(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = s.find(sep, start)) != std::string::npos; start = at + sep.size())
    out.push_back(s.substr(start, at - start));
  out.push_back(s.substr(start));
  return out;
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  // The bar is left out while the result is still empty, so empty items at the front leave no
  // trace.
  for (const auto& i : items) out += (out.empty() ? "" : "|") + i;
  return out;
}

// Proxy set-up and the host's clean-up: drop lines holding "*", trim, drop empty.
std::string enabledServices(const std::string& text) {
  // The tool's heading explains the asterisk and so contains one itself; the test that drops
  // disabled services drops the heading as well.
  std::vector<std::string> names;
  for (const auto& line : split(text, "\n"))
    if (line.find('*') == std::string::npos && !trim(line).empty()) names.push_back(trim(line));
  return join(names);
}

// The probes: drop the heading, trim, drop empty, strip one "*".
std::string allServices(const std::string& text) {
  auto lines = split(text, "\n");
  std::vector<std::string> names;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string l = trim(lines[i]);
    if (l.empty()) continue;
    if (l[0] == '*') l = trim(l.substr(1));
    names.push_back(l);
  }
  return join(names);
}

// Every block of -listnetworkserviceorder as device=name.
std::string serviceOrder(const std::string& text) {
  // The device name ends at a comma or a closing bracket, so "(Hardware Port: X, Device: en7)"
  // gives "en7". The numbered pattern wants digits in the brackets, which keeps that hardware line
  // from being taken for a name.
  static const std::regex device(R"(\bDevice:\s*([^,)]+))"), numbered(R"(^\(\d+\)\s+)"), name(R"(^\(\d+\)\s*(.+)$)");
  std::vector<std::string> entries;
  // A blank line ends each service's block. Within a block the device and the name are looked up
  // separately, so a heading above the first entry does no harm.
  for (const auto& block : split(text, "\n\n")) {
    std::string dev, nm;
    std::smatch m;
    for (const auto& line : split(block, "\n"))
      if (line.find("Device:") != std::string::npos) {
        if (std::regex_search(line, m, device)) dev = trim(m[1]);
        break;
      }
    for (const auto& line : split(block, "\n")) {
      // On a blank line find_first_not_of gives npos, and substr would throw for a start that far
      // out. Taking the smaller value yields an empty string instead.
      std::string l = line.substr(std::min(line.size(), line.find_first_not_of(" \t")));
      if (!std::regex_search(l, numbered)) continue;
      l = trim(l);
      if (std::regex_match(l, m, name)) nm = trim(m[1]);
      break;
    }
    // A disabled service has its star after the number, as in "(3) *Name", so it is still in the
    // captured name.
    if (!nm.empty() && nm[0] == '*') nm = trim(nm.substr(1));
    // A block without a device is left out, while a device whose name wasn't found would show as
    // "en0=" and fail the comparison.
    if (!dev.empty()) entries.push_back(dev + "=" + nm);
  }
  return join(entries);
}

// The process list, and DNS servers once the "none set" sentence is ruled out.
std::string nonEmptyTrimmedLines(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& l : split(text, "\n"))
    if (!trim(l).empty()) out.push_back(trim(l));
  return join(out);
}

std::string dnsServers(const std::string& text) {
  const std::string t = trim(text);
  // Both an empty answer and the "none set" sentence mean that the service takes its servers from
  // the network.
  if (t.empty() || t.starts_with("There aren't any DNS Servers set on")) return "automatic";
  return nonEmptyTrimmedLines(t);
}

std::string routeInterface(const std::string& text) {
  static const std::regex re(R"(^\s*interface:\s*(\S+)\s*$)");
  std::smatch m;
  for (const auto& line : split(text, "\n"))
    if (std::regex_match(line, m, re)) return m[1];
  return "none";
}

std::string resolverNameservers(const std::string& text) {
  static const std::regex block(R"(^resolver #\d+)"), ns(R"(^nameserver\[\d+\]\s*:\s*(\S+)\s*$)");
  std::vector<std::string> list;
  bool inside = false;
  std::smatch m;
  for (const auto& raw : split(text, "\n")) {
    const std::string line = trim(raw);
    // The scoped resolvers come after this heading and must not be mixed with the general ones, so
    // reading stops here.
    if (line.starts_with("DNS configuration (for scoped queries)")) break;
    if (std::regex_search(line, block)) {
      // The first resolver that has nameservers wins. One without any, such as an mDNS entry,
      // doesn't end the search: the list is still empty when the next block starts, and reading
      // goes on.
      if (inside && !list.empty()) break;
      list.clear();
      inside = true;
    } else if (inside && std::regex_match(line, m, ns)) {
      list.push_back(m[1]);
    }
  }
  return join(list);
}

std::string dhcpDns(const std::string& text) {
  static const std::regex ip(R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)");
  for (const auto& line : split(text, "\n")) {
    if (line.find("domain_name_server") == std::string::npos) continue;
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), ip); it != std::sregex_iterator(); ++it)
      out.push_back(it->str());
    return join(out);
  }
  return "none";
}

std::string routingTable(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& raw : split(text, "\n")) {
    const std::string line = trim(raw);
    // These prefixes cover the title, the address family names and the column headings, so only
    // real routes are left.
    if (line.empty() || line.starts_with("Routing ") || line.starts_with("Internet") ||
        line.starts_with("Destination") || line.starts_with("Kernel "))
      continue;
    std::istringstream in(line);
    std::vector<std::string> cols;
    for (std::string c; in >> c;) cols.push_back(c);
    // Keeps destination, gateway and the last column, which is read as the interface. The columns
    // between them are ignored, so their number may vary.
    if (cols.size() >= 3) out.push_back(cols[0] + "," + cols[1] + "," + cols.back());
  }
  return join(out);
}

std::string systemProxy(const std::string& text) {
  // The key ends at the first colon, so a value may hold colons of its own. Lines without one,
  // such as the opening "<dictionary> {", don't match and are skipped.
  static const std::regex kv(R"(^\s*([^:]+)\s*:\s*(.+?)\s*$)");
  std::map<std::string, std::string> map;
  std::smatch m;
  for (const auto& line : split(text, "\n"))
    if (std::regex_match(line, m, kv)) map[trim(m[1])] = trim(m[2]);
  std::vector<std::string> out;
  // Asking the map for a missing key yields an empty string, which is not "1", so a kind that the
  // output leaves out counts as off. The fixed order of kinds keeps the result stable.
  for (const std::string kind : {"HTTP", "HTTPS", "SOCKS"})
    if (map[kind + "Enable"] == "1") out.push_back(kind + " " + map[kind + "Proxy"] + ":" + map[kind + "Port"]);
  return out.empty() ? "off" : join(out);
}

// Spaces, digits and slashes in one name show whether the tools and the parsers carry a service
// name through whole.
const char* kLan = "USB 10/100/1000 LAN";

// One service for each situation the parsers must tell apart: Wi-Fi with proxies and no DNS of its
// own, a LAN with manual DNS, and a disabled bridge. The SOCKS proxy is off but still has a host
// and a port, so only its enabled flag keeps it out of the result.
json machine() {
  auto proxy = [](bool on, int port) { return json{{"enabled", on}, {"host", "127.0.0.1"}, {"port", port}}; };
  return json{
      {"services",
       {{{"name", "Wi-Fi"}, {"device", "en0"}, {"webProxy", proxy(true, 7890)},
         {"secureWebProxy", proxy(true, 7890)}, {"socksProxy", proxy(false, 7891)}},
        {{"name", kLan}, {"device", "en7"}, {"dns", {"1.1.1.1", "9.9.9.9"}}},
        {{"name", "Thunderbolt Bridge"}, {"device", "bridge0"}, {"enabled", false}}}},
      {"dhcp", {{"en0", {{"domainNameServers", {"192.168.1.1", "8.8.8.8"}}, {"router", "192.168.1.1"}}}}},
      {"processes", {"/sbin/launchd", "/Applications/Clash Verge.app/Contents/MacOS/clash-verge"}}};
}

struct Case {
  const char* name;
  std::vector<std::string> argv;
  std::function<std::string(const std::string&)> parse;
  std::string expected;
};

TEST_F(EmulatorTest, EveryInvocationPrintsWhatTheAppParses) {
  box.setState(machine());
  auto lanOrder = [](const std::string& t) { return serviceOrder(t); };
  // Wi-Fi sets no DNS servers, so "automatic" is expected for it, and the resolver row expects the
  // two addresses from the DHCP entry of en0. Listing the services appears twice because two
  // parsers treat the disabled one differently.
  const std::vector<Case> cases = {
      {"services for the proxy", {platform::kNetworksetupPath, "-listallnetworkservices"}, enabledServices,
       std::string("Wi-Fi|") + kLan},
      {"services for the probes", {platform::kNetworksetupPath, "-listallnetworkservices"}, allServices,
       std::string("Wi-Fi|") + kLan + "|Thunderbolt Bridge"},
      {"service order", {platform::kNetworksetupPath, "-listnetworkserviceorder"}, lanOrder,
       std::string("en0=Wi-Fi|en7=") + kLan + "|bridge0=Thunderbolt Bridge"},
      {"automatic DNS", {platform::kNetworksetupPath, "-getdnsservers", "Wi-Fi"}, dnsServers, "automatic"},
      {"manual DNS", {platform::kNetworksetupPath, "-getdnsservers", kLan}, dnsServers, "1.1.1.1|9.9.9.9"},
      {"default route", {platform::kRoutePath, "-n", "get", "default"}, routeInterface, "en0"},
      {"resolvers", {platform::kScutilPath, "--dns"}, resolverNameservers, "192.168.1.1|8.8.8.8"},
      {"DHCP packet", {platform::kIpconfigPath, "getpacket", "en0"}, dhcpDns, "192.168.1.1|8.8.8.8"},
      {"routing table", {"netstat", "-rn"}, routingTable,
       "default,192.168.1.1,en0|127,127.0.0.1,lo0|127.0.0.1,127.0.0.1,lo0|192.168.1,link#4,en0|"
       "default,fe80::%lo0,lo0"},
      {"processes", {"ps", "-axo", "comm="}, nonEmptyTrimmedLines,
       "/sbin/launchd|/Applications/Clash Verge.app/Contents/MacOS/clash-verge"},
      {"system proxy", {"scutil", "--proxy"}, systemProxy, "HTTP 127.0.0.1:7890|HTTPS 127.0.0.1:7890"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.argv);
    ASSERT_TRUE(r.started) << r.startError;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(c.parse(r.out), c.expected) << r.out;
  }
}

// The parsers skip headings and tolerate spacing, so they would not notice a changed wording.
// These checks compare the text itself.
TEST_F(EmulatorTest, HeadingsAndSentencesAreTheToolsOwn) {
  box.setState(machine());
  const std::string all = out({platform::kNetworksetupPath, "-listallnetworkservices"});
  EXPECT_TRUE(all.starts_with("An asterisk (*) denotes that a network service is disabled.\n")) << all;
  EXPECT_NE(all.find("\n*Thunderbolt Bridge\n"), std::string::npos) << all;
  // The empty line at the end belongs to the check, since serviceOrder splits the entries on it.
  EXPECT_NE(out({platform::kNetworksetupPath, "-listnetworkserviceorder"})
                .find("(2) " + std::string(kLan) + "\n(Hardware Port: " + kLan + ", Device: en7)\n\n"),
            std::string::npos);
  EXPECT_EQ(out({platform::kNetworksetupPath, "-getdnsservers", "Wi-Fi"}), "There aren't any DNS Servers set on Wi-Fi.\n");
  EXPECT_NE(out({platform::kIpconfigPath, "getpacket", "en0"}).find("\ndomain_name_server (ip_mult): {192.168.1.1, 8.8.8.8}\n"),
            std::string::npos);
  const std::string dns = out({platform::kScutilPath, "--dns"});
  EXPECT_TRUE(dns.starts_with("DNS configuration\n\nresolver #1\n  nameserver[0] : 192.168.1.1\n")) << dns;
  EXPECT_NE(dns.find("\nDNS configuration (for scoped queries)\n\nresolver #1\n"), std::string::npos);
  EXPECT_TRUE(out({"scutil", "--proxy"}).starts_with("<dictionary> {\n")) << out({"scutil", "--proxy"});
}

TEST_F(EmulatorTest, ReadFailuresExitNonZeroWithAnError) {
  json state = machine();
  state["defaultRoute"] = nullptr;
  box.setState(state);
  // Each row fails for a reason in the state or the arguments: no default route, an unknown
  // service for reading and for writing, no DHCP entry for en7, and a DNS server that is no
  // address.
  const std::vector<std::vector<std::string>> failing = {
      {platform::kRoutePath, "-n", "get", "default"},
      {platform::kNetworksetupPath, "-getdnsservers", "No Such Service"},
      {platform::kIpconfigPath, "getpacket", "en7"},
      {platform::kNetworksetupPath, "-setdnsservers", "No Such Service", "1.1.1.1"},
      {platform::kNetworksetupPath, "-setdnsservers", "Wi-Fi", "not-an-address"},
  };
  for (const auto& argv : failing) {
    SCOPED_TRACE(argv[1] + " " + argv.back());
    auto r = run(argv);
    EXPECT_NE(r.exitCode, 0);
    // For ipconfig only the exit code is required; the other tools must also print something on
    // stderr.
    if (argv[0] != platform::kIpconfigPath) {
      EXPECT_FALSE(r.err.empty());
    }
  }
  // Without a default route there is no primary service: no resolver from it, no proxy.
  EXPECT_EQ(resolverNameservers(out({platform::kScutilPath, "--dns"})), "");
  EXPECT_EQ(systemProxy(out({"scutil", "--proxy"})), "off");
}

TEST_F(EmulatorTest, ExplicitResolversReplaceTheDerivedOnes) {
  json state = machine();
  // The first resolver has options but no nameservers, so the parser must pass over it to reach
  // the second.
  state["resolvers"] = {{{"domain", "local"}, {"options", "mdns"}}, {{"nameservers", {"10.0.0.1", "10.0.0.2"}}}};
  state["scopedResolvers"] = {{{"nameservers", {"10.9.9.9"}}, {"interface", "en0"}}};
  box.setState(state);
  const std::string dns = out({platform::kScutilPath, "--dns"});
  EXPECT_EQ(resolverNameservers(dns), "10.0.0.1|10.0.0.2");
  // The scoped address is in the raw output although the parsed list above leaves it out.
  EXPECT_NE(dns.find("nameserver[0] : 10.9.9.9"), std::string::npos);
}

TEST_F(EmulatorTest, MissingStateFileIsTheDefaultMachine) {
  // No state is set in this test, so the answers below come from the tools' built-in machine. The
  // last check looks again, after all the reads.
  EXPECT_FALSE(std::filesystem::exists(box.root() / "state.json"));
  EXPECT_EQ(enabledServices(out({platform::kNetworksetupPath, "-listallnetworkservices"})), "Wi-Fi|Thunderbolt Bridge");
  EXPECT_EQ(serviceOrder(out({platform::kNetworksetupPath, "-listnetworkserviceorder"})),
            "en0=Wi-Fi|bridge0=Thunderbolt Bridge");
  EXPECT_EQ(routeInterface(out({platform::kRoutePath, "-n", "get", "default"})), "en0");
  EXPECT_EQ(dhcpDns(out({platform::kIpconfigPath, "getpacket", "en0"})), "192.168.1.1");
  EXPECT_EQ(resolverNameservers(out({platform::kScutilPath, "--dns"})), "192.168.1.1");
  EXPECT_EQ(systemProxy(out({"scutil", "--proxy"})), "off");
  EXPECT_FALSE(std::filesystem::exists(box.root() / "state.json")) << "reading must not create the state";
}

}  // namespace
}  // namespace qirvo::macos_tools::test
