#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "app/platform/spawn.h"
#include "tests/support/peer_server.h"
#include "tests/support/test_ca.h"

namespace qirvo::test {
namespace {

TEST(PeerServer, NginxServesOnAFreeLoopbackPortAndStops) {
  auto peer = PeerServer::nginx(
      "server { listen 127.0.0.1:{PORT0}; location /hello { return 200 'hello from nginx'; } }");
  const uint16_t port = peer->port();
  auto r = platform::runBlocking({"curl", "-s", "--noproxy", "*", "http://127.0.0.1:" + std::to_string(port) + "/hello"},
                                 std::chrono::seconds(10));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "hello from nginx");
  peer->stop();
  EXPECT_FALSE(tcpPortAccepts(port, std::chrono::milliseconds(200)));
}

TEST(PeerServer, NginxServesTlsWithTheTestCa) {
  auto cert = TestCa::instance().issue({"api.example.test", "127.0.0.1"});
  auto peer = PeerServer::nginx("server { listen 127.0.0.1:{PORT0} ssl; ssl_certificate " + cert.certPem.string() +
                                "; ssl_certificate_key " + cert.keyPem.string() +
                                "; location / { return 200 'tls ok'; } }");
  const std::string port = std::to_string(peer->port());
  auto r = platform::runBlocking({"curl", "-s", "--noproxy", "*", "--cacert", TestCa::instance().caPem().string(),
                                  "--resolve", "api.example.test:" + port + ":127.0.0.1",
                                  "https://api.example.test:" + port + "/"},
                                 std::chrono::seconds(10));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "tls ok");
}

// A minimal DNS query for an A record, answered by dnsmasq from its configuration.
TEST(PeerServer, DnsmasqAnswersOnAFreeLoopbackPortAndStops) {
  auto peer = PeerServer::dnsmasq("host-record=vpn.example.test,192.0.2.10");
  const unsigned char query[] = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0,
                                 3, 'v', 'p', 'n', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 4, 't', 'e', 's', 't', 0,
                                 0, 1, 0, 1};
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(peer->port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(sendto(fd, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
            static_cast<ssize_t>(sizeof query));
  unsigned char reply[512];
  ssize_t n = recv(fd, reply, sizeof reply, 0);
  close(fd);
  ASSERT_GE(n, 16) << peer->output();
  EXPECT_EQ(reply[0], 0x12);
  EXPECT_EQ(reply[3] & 0x0f, 0);  // rcode NOERROR
  EXPECT_EQ(std::vector<unsigned char>(reply + n - 4, reply + n), (std::vector<unsigned char>{192, 0, 2, 10}));
  const uint16_t port = peer->port();
  peer.reset();
  EXPECT_FALSE(tcpPortAccepts(port, std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace qirvo::test
