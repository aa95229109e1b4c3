// The stand-in core's real loopback listeners, driven over its stdio protocol:
// traffic through the mixed port to a loopback page, refusals of every other
// destination, a taken port, and the ports freed again by every way out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/tools/standins/core/stand_in_process.h"
#include "tools/standins/http/routed_http_server.h"

namespace qirvo::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Owns one descriptor and closes it at the end of the scope; -1 means it holds none. Copying is
// deleted because two owners would close the same number twice, and the second close could hit a
// descriptor opened in between.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  return a;
}

// A listening socket on 127.0.0.1 (port 0: one the system picks).
int listenOn(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // SO_REUSEADDR lets a port be bound again while old connections on it linger in TIME_WAIT, yet a
  // live listener still makes the call fail. canBind needs both halves of that to tell a released
  // port from a held one.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Asks the kernel for the bound address, which is how a socket bound to port 0 learns the number
// it was given.
int portOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

int freePort() {
  Fd s(listenOn(0));
  return portOf(s.fd);
}

// Binds and listens for real, then lets go on return, so the check leaves the port as free as it
// found it.
bool canBind(int port) {
  Fd s(listenOn(port));
  return s.fd >= 0;
}

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // After 3 s without data recv fails, so the read helpers return what they have instead of
  // hanging the test.
  timeval tv{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// ASSERT_EQ needs a void function, and a failure leaves this helper but not the calling test.
// MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that would
// end the test process.
void sendText(int fd, const std::string& s) { ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }

// Reads until the peer closes, an error occurs or the receive timeout passes. pageRequest
// therefore asks for Connection: close, which spares the wait for the timeout.
std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

std::string readBytes(int fd, std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  // TCP may deliver the bytes in pieces, hence the loop. If the stream ends early the result is
  // shorter than n, which callers detect by comparing it.
  while (got < n) {
    ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

// Reads up to the end of the response head.
std::string readHead(int fd) {
  // One byte at a time, so nothing after the blank line is consumed: behind a CONNECT answer, the
  // next bytes already belong to the tunnelled server.
  std::string out;
  char c;
  while (out.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) out.push_back(c);
  return out;
}

std::string pageRequest(const std::string& target, int port) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nProxy-Connection: keep-alive\r\nConnection: close\r\n\r\n";
}

// A SOCKS5 greeting and CONNECT; the reply code, and the socket on success.
unsigned char socksConnect(int fd, unsigned char type, const std::string& address, int port) {
  // The explicit length keeps the zero bytes, where a plain literal would end at the first one.
  // The greeting offers a single method, 0, which is no authentication.
  sendText(fd, std::string("\x05\x01\x00", 3));
  // 0xFF here and 0xFE below mark a broken exchange; neither is a reply code SOCKS5 defines, so
  // they cannot be mistaken for an answer from the proxy.
  if (readBytes(fd, 2) != std::string("\x05\x00", 2)) return 0xFF;
  std::string req("\x05\x01\x00", 3);
  req.push_back(static_cast<char>(type));
  // A name carries its length in one byte, 9 for "localhost"; an IPv4 address has a fixed four
  // bytes and goes without.
  if (type == 3) req.push_back(static_cast<char>(address.size()));
  req += address;
  // The port goes high byte first: 443 becomes 0x01 0xBB.
  req.push_back(static_cast<char>(port >> 8));
  req.push_back(static_cast<char>(port & 0xFF));
  sendText(fd, req);
  // Ten bytes are a whole reply with an IPv4 address: four of header, four of address, two of
  // port. Taking exactly these leaves tunnelled data unread.
  const std::string reply = readBytes(fd, 10);
  return reply.size() == 10 ? static_cast<unsigned char>(reply[1]) : 0xFE;
}

std::string ipv4Bytes(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return std::string(reinterpret_cast<const char*>(&a), 4);
}

// The TCP ports some process listens on, with their local addresses (hex, as
// /proc/net/tcp writes them).
std::vector<std::pair<std::string, int>> listeningSockets() {
  std::vector<std::pair<std::string, int>> out;
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state;
      f >> slot >> local >> remote >> state;
      // 0A is the kernel's code for a listening socket; connected and closing ones are skipped.
      if (state != "0A") continue;
      const auto colon = local.rfind(':');
      // Both halves are hexadecimal, so "0100007F:1F90" yields the address text 0100007F and port
      // 8080.
      out.emplace_back(local.substr(0, colon), std::stoi(local.substr(colon + 1), nullptr, 16));
    }
  }
  return out;
}

// Sockets among the process's open files.
int socketCount(pid_t pid) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(e.path(), ec).string();
    // Socket links read like "socket:[12345]". A descriptor closed since the listing gives an
    // empty target through the error_code overload and is not counted.
    if (target.rfind("socket:", 0) == 0) ++n;
  }
  return n;
}

class StandInListenersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page.route("GET", "/page", standins::HttpReply(200, "hello from loopback"));
  }

  void startCore(bool listeners = true) {
    StandInProcess::Options o;
    o.withJournal((dir / "journal.jsonl").string());
    if (listeners) o.withEnv({"QIRVO_STANDIN_LISTENERS=1"});
    core = std::make_unique<StandInProcess>(o);
  }
  // The configuration travels as a string inside the JSON argument, so it is dumped twice.
  json setup(const json& config) {
    return core->call("setupConfig", json({{"config", config.dump()}}).dump());
  }
  bool startListener() { return core->call("startListener", nullptr).at("data").get<bool>(); }
  // The log events the stand-in wrote so far.
  std::vector<std::string> logPayloads() {
    std::vector<std::string> out;
    // Drains the output until a read brings nothing within 100 ms; the lines are then picked out
    // of seen(), so their values are dropped here.
    while (auto line = core->readJson(100ms)) {
      (void)line;
    }
    for (const json& e : core->seen()) {
      if (e.value("method", "") == "message" && e["data"].value("type", "") == "log")
        out.push_back(e["data"]["data"].value("Payload", ""));
    }
    return out;
  }

  TempDir dir{"listeners"};
  standins::RoutedHttpServer page;
  // Declared last, so it is destroyed before the page server and the journal's directory.
  std::unique_ptr<StandInProcess> core;
};

TEST_F(StandInListenersTest, ALoopbackPageComesThroughTheMixedPortByEveryProtocol) {
  startCore();
  const int mixed = freePort();
  ASSERT_EQ(setup({{"mixed-port", mixed}, {"allow-lan", true}}).at("data"), "");
  ASSERT_TRUE(startListener());

  // Bound on 127.0.0.1 only, although allow-lan asks for more.
  int bound = 0;
  for (const auto& [address, port] : listeningSockets())
    if (port == mixed) {
      ++bound;
      EXPECT_EQ(address, "0100007F");
    }
  // Without this count the loop above would pass even if it had found no listener at all.
  EXPECT_EQ(bound, 1);

  const int target = page.port();
  {
    SCOPED_TRACE("CONNECT");
    Fd c(connectTo(mixed));
    sendText(c.fd, "CONNECT 127.0.0.1:" + std::to_string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(readHead(c.fd).substr(0, 12), "HTTP/1.1 200");
    sendText(c.fd, pageRequest("/page", target));
    EXPECT_NE(readAll(c.fd).find("hello from loopback"), std::string::npos);
  }
  {
    SCOPED_TRACE("absolute URI");
    Fd c(connectTo(mixed));
    sendText(c.fd, pageRequest("http://localhost:" + std::to_string(target) + "/page", target));
    const std::string reply = readAll(c.fd);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200");
    EXPECT_NE(reply.find("hello from loopback"), std::string::npos);
    // The CONNECT block made the first request, so this one is the second; waiting for it keeps
    // back() from reading the earlier one.
    ASSERT_TRUE(page.waitForRequests(2, 2s));
    const standins::HttpRequest forwarded = page.requests().back();
    EXPECT_EQ(forwarded.target, "/page") << "origin form towards the server";
    EXPECT_EQ(forwarded.header("proxy-connection"), "");
  }
  struct SocksCase {
    const char* name;
    unsigned char type;
    std::string address;
  };
  for (const SocksCase& c : {SocksCase{"SOCKS5 IPv4", 1, ipv4Bytes("127.0.0.1")},
                             SocksCase{"SOCKS5 name", 3, "localhost"}}) {
    SCOPED_TRACE(c.name);
    Fd s(connectTo(mixed));
    ASSERT_EQ(socksConnect(s.fd, c.type, c.address, target), 0x00);
    sendText(s.fd, pageRequest("/page", target));
    EXPECT_NE(readAll(s.fd).find("hello from loopback"), std::string::npos);
  }
}

TEST_F(StandInListenersTest, EveryDestinationOffLoopbackIsRefused) {
  startCore();
  const int mixed = freePort();
  setup({{"mixed-port", mixed}});
  ASSERT_TRUE(startListener());
  for (const std::string& request :
       {std::string("CONNECT 10.1.2.3:443 HTTP/1.1\r\nHost: 10.1.2.3\r\n\r\n"),
        std::string("CONNECT example.com:443 HTTP/1.1\r\nHost: example.com\r\n\r\n"),
        pageRequest("http://example.com/", 80), pageRequest("http://128.0.0.1:8080/", 8080)}) {
    SCOPED_TRACE(request.substr(0, request.find('\r')));
    Fd c(connectTo(mixed));
    sendText(c.fd, request);
    EXPECT_EQ(readAll(c.fd).substr(0, 12), "HTTP/1.1 403");
  }
  struct SocksCase {
    unsigned char type;
    std::string address;
  };
  for (const SocksCase& c : {SocksCase{1, ipv4Bytes("192.0.2.1")}, SocksCase{3, "example.com"},
                             SocksCase{1, ipv4Bytes("128.0.0.1")}}) {
    Fd s(connectTo(mixed));
    // 0x02 is SOCKS5's "not allowed by ruleset", as opposed to a failed attempt to connect.
    EXPECT_EQ(socksConnect(s.fd, c.type, c.address, 80), 0x02);
  }
}

TEST_F(StandInListenersTest, ATakenPortFailsTheStartAndLeavesNothingBound) {
  startCore();
  // held keeps its port to the end of the test, so the socks listener cannot get it while the
  // mixed port is free to bind.
  Fd held(listenOn(0));
  const int taken = portOf(held.fd);
  const int mixed = freePort();
  setup({{"mixed-port", mixed}, {"socks-port", taken}});
  EXPECT_FALSE(startListener());
  const std::string expected =
      "listen tcp 127.0.0.1:" + std::to_string(taken) + ": bind: address already in use";
  bool logged = false;
  for (const std::string& p : logPayloads()) logged |= p.find(expected) != std::string::npos;
  EXPECT_TRUE(logged) << expected;
  EXPECT_TRUE(canBind(mixed)) << "the mixed port bound before the failure is released";
  EXPECT_EQ(core->call("stopListener", nullptr).at("data"), true);
}

TEST_F(StandInListenersTest, StopAPortChangeAndTheEndOfStdinFreeThePorts) {
  startCore();
  const int first = freePort();
  const int dnsPort = freePort();
  setup({{"mixed-port", first}, {"dns", {{"enable", true}, {"listen", "0.0.0.0:" + std::to_string(dnsPort)}}}});
  ASSERT_TRUE(startListener());
  EXPECT_FALSE(canBind(first));
  EXPECT_FALSE(canBind(dnsPort)) << "the DNS port is held";

  EXPECT_EQ(core->call("stopListener", nullptr).at("data"), true);
  EXPECT_TRUE(canBind(first));
  EXPECT_TRUE(canBind(dnsPort));

  ASSERT_TRUE(startListener());
  Fd open(connectTo(first));  // a connection still open across the rebind
  const int second = freePort();
  EXPECT_EQ(core->call("updateConfig", json({{"mixed-port", second}}).dump()).at("data"), "");
  EXPECT_TRUE(canBind(first)) << "the old port is released";
  EXPECT_FALSE(canBind(second));
  Fd via(connectTo(second));
  EXPECT_GE(via.fd, 0);

  // The exit is awaited before the ports are probed, since the process holds its sockets until
  // then.
  core->closeStdin();
  EXPECT_EQ(core->waitExit(), 0);
  EXPECT_TRUE(canBind(second));
  EXPECT_TRUE(canBind(dnsPort));
}

TEST_F(StandInListenersTest, WithoutTheSwitchNoNetworkSocketIsOpened) {
  startCore(false);
  const int mixed = freePort();
  setup({{"mixed-port", mixed}});
  EXPECT_TRUE(startListener());
  EXPECT_TRUE(canBind(mixed));
  // Counts all open descriptors, the stdio channel included, so zero rules out sockets of any
  // family and not just a bound mixed port.
  EXPECT_EQ(socketCount(core->pid()), 0);
  EXPECT_EQ(core->call("stopListener", nullptr).at("data"), true);
}

}  // namespace
}  // namespace qirvo::test
