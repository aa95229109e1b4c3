#include "app/config/port_registry.h"

#include <QCoroTask>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "app/config/config_map.h"

namespace qirvo::config {
namespace {

// A socket of this test holding a port, as another program would.
class HeldPort {
 public:
  // port 0: an ephemeral port of the system's choice.
  explicit HeldPort(int type = SOCK_STREAM, int port = 0, bool reuseAddress = false)
      : fd_(::socket(AF_INET, type, 0)) {
    const int on = 1;
    if (reuseAddress) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    if (type == SOCK_STREAM) ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~HeldPort() { ::close(fd_); }
  int port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  int port_ = 0;
};

// Two neighbouring ports that are free now, the lower one then held: a
// fallback range of its own for each test.
struct OwnRange {
  int first;
  std::optional<HeldPort> held;
};
OwnRange ownRange() {
  for (int p = 20000; p < 30000; p += 7)
    if (probePortFree(p, std::nullopt, PortProbeProtocol::tcpAndUdp) &&
        probePortFree(p + 1, std::nullopt, PortProbeProtocol::tcpAndUdp) &&
        probePortFree(p + 2, std::nullopt, PortProbeProtocol::tcpAndUdp))
      return OwnRange{p, std::nullopt};
  throw std::runtime_error("no free ports");
}

PortClaimResult claim(PortRegistry& r, const std::string& key, long long port, PortClaimOptions o = {}) {
  return QCoro::waitFor(r.claim(key, port, std::move(o)));
}

PortClaimOptions noSwitch() {
  PortClaimOptions o;
  o.autoSwitch = false;
  return o;
}

TEST(PortRegistry, PortBelowOneReleasesTheKey) {
  PortRegistry r;
  r.registerPort("socks-port", 7891);
  for (long long port : {0LL, -1LL}) {
    EXPECT_EQ(claim(r, "socks-port", port), PortClaimResult{});
    EXPECT_FALSE(r.portOf("socks-port"));
  }
}

TEST(PortRegistry, PortRangeEdges) {
  auto range = ownRange();
  PortRegistry r({range.first, range.first + 1});
  // 65535 is a port; 65536 and beyond are not.
  EXPECT_EQ(claim(r, "a", 65535, noSwitch()).message, std::nullopt);
  EXPECT_EQ(claim(r, "b", 1, noSwitch()).port, 1);
  EXPECT_EQ(claim(r, "c", 65536, noSwitch()), (PortClaimResult{std::nullopt, "is outside valid port range"}));
  EXPECT_FALSE(r.portOf("c"));
  EXPECT_EQ(claim(r, "c", 70000), (PortClaimResult{range.first, "is outside valid port range"}));
  EXPECT_EQ(r.portOf("c"), range.first);
}

TEST(PortRegistry, RegistryConflictsWithAndWithoutTheProbe) {
  HeldPort other;
  const int taken = other.port();
  PortRegistry r;
  r.registerPort("mixed-port", taken);
  EXPECT_EQ(claim(r, "port", taken, noSwitch()), (PortClaimResult{taken, "conflicts with mixed-port and is unavailable"}));
  // Without switching both keys now hold the port.
  EXPECT_EQ(r.portOf("port"), taken);
  EXPECT_EQ(r.portOf("mixed-port"), taken);

  // Probe off: only the book counts, so a port another program holds is free.
  PortRegistry q;
  PortClaimOptions off = noSwitch();
  off.probe = false;
  EXPECT_EQ(claim(q, "port", taken, off), (PortClaimResult{taken, std::nullopt}));
  EXPECT_EQ(claim(q, "socks-port", taken, off), (PortClaimResult{taken, "conflicts with port"}));
  q.release("port");
  q.release("socks-port");
  // Probe on, the port free to bind, held in the book only.
  int loose = 0;
  {
    HeldPort learn;  // a port the system just gave, now let go
    loose = learn.port();
  }
  q.registerPort("mixed-port", loose);
  EXPECT_EQ(claim(q, "port", loose, noSwitch()), (PortClaimResult{loose, "conflicts with mixed-port"}));
}

TEST(PortRegistry, ReclaimingItsOwnPortIsNoConflict) {
  PortRegistry r;
  PortClaimOptions off = noSwitch();
  off.probe = false;
  r.registerPort("mixed-port", 7890);
  EXPECT_EQ(claim(r, "mixed-port", 7890, off), (PortClaimResult{7890, std::nullopt}));
  EXPECT_EQ(r.holderOf(7890, "mixed-port"), std::nullopt);
  EXPECT_EQ(r.holderOf(7890, "port"), "mixed-port");
}

TEST(PortRegistry, TakenPortMovesToACandidateOrTheRange) {
  HeldPort other;
  auto range = ownRange();
  PortRegistry r({range.first, range.first + 1});
  PortClaimOptions o;
  // Candidates equal to the port, below 1 or above 65535 are skipped.
  o.candidates = {other.port(), 0, -3, 65536, range.first + 2};
  EXPECT_EQ(claim(r, "vuvadar-in", other.port(), o), (PortClaimResult{range.first + 2, "is unavailable"}));
  // No usable candidate: the range, whose first port is taken, gives the next.
  HeldPort first(SOCK_STREAM, range.first);
  o.candidates = {};
  EXPECT_EQ(claim(r, "mixed-port", other.port(), o), (PortClaimResult{range.first + 1, "is unavailable"}));
  // Nothing free: no port, the key released, the reason kept.
  PortRegistry t({range.first, range.first});
  t.registerPort("mixed-port", other.port());
  EXPECT_EQ(claim(t, "mixed-port", other.port(), o), (PortClaimResult{std::nullopt, "is unavailable"}));
  EXPECT_FALSE(t.portOf("mixed-port"));
}

TEST(PortRegistry, TcpAndUdpNeedsBothAndStopsAtTheFirstTaken) {
  HeldPort udpOnly(SOCK_DGRAM);
  EXPECT_TRUE(probePortFree(udpOnly.port(), std::nullopt, PortProbeProtocol::tcp));
  EXPECT_FALSE(probePortFree(udpOnly.port(), std::nullopt, PortProbeProtocol::tcpAndUdp));
  HeldPort tcpOnly;
  EXPECT_FALSE(probePortFree(tcpOnly.port(), std::nullopt, PortProbeProtocol::tcpAndUdp));
  EXPECT_TRUE(udpPortFree(tcpOnly.port(), "0.0.0.0"));
  EXPECT_TRUE(probePortFree(0, std::nullopt, PortProbeProtocol::tcpAndUdp));
}

TEST(PortRegistry, ProbesHonourTheAddress) {
  HeldPort v4;  // on 0.0.0.0
  EXPECT_FALSE(tcpPortFree(v4.port(), "127.0.0.1"));
  // A dual-stack probe on the IPv6 any-address sees the IPv4 holder.
  if (::socket(AF_INET6, SOCK_STREAM, 0) >= 0) {
    EXPECT_FALSE(tcpPortFree(v4.port(), "::"));
  }
  EXPECT_THROW(tcpPortFree(v4.port(), "not-an-address"), std::invalid_argument);
}

TEST(PortRegistry, PortInTimeWaitCountsAsFree) {
  int port = 0;
  {
    // Address reuse as the core's own listeners have it: Linux lets a port in
    // TIME_WAIT be bound again only when both sides ask for reuse.
    HeldPort listener(SOCK_STREAM, 0, true);
    port = listener.port();
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const int accepted = ::accept(listener.fd(), nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    // The end that closes first stays in TIME_WAIT: here the one on the port.
    ::close(accepted);
    char byte;
    (void)::read(client, &byte, 1);  // the peer's FIN
    ::close(client);
  }
  EXPECT_TRUE(tcpPortFree(port, "0.0.0.0"));
  PortRegistry r;
  EXPECT_EQ(claim(r, "mixed-port", port), (PortClaimResult{port, std::nullopt}));
}

TEST(FormatHostPort, BracketsIpv6Hosts) {
  EXPECT_EQ(formatHostPort("0.0.0.0", 12000), "0.0.0.0:12000");
  EXPECT_EQ(formatHostPort("::", 12000), "[::]:12000");
  EXPECT_EQ(formatHostPort("fe80::1", 53), "[fe80::1]:53");
}

}  // namespace
}  // namespace qirvo::config
