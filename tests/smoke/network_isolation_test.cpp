// The tests run in a network namespace that has only loopback: nothing a test does
// can reach beyond this machine, and a stray connection fails at once.
#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int connectTo(const char* ip, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip, &a.sin_addr);
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int err = rc == 0 ? 0 : errno;
  close(fd);
  return err;
}

TEST(NetworkIsolation, ConnectionsBeyondLoopbackFailAtOnce) {
  for (const char* ip : {"10.255.255.53", "1.1.1.1", "8.8.8.8"}) {
    const auto start = std::chrono::steady_clock::now();
    const int err = connectTo(ip, 443);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(err, ENETUNREACH) << ip << ": " << strerror(err);
    EXPECT_LT(took, std::chrono::seconds(1)) << ip;
  }
}

TEST(NetworkIsolation, UdpToTheMachinesResolverCannotBeSent) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(53);
  inet_pton(AF_INET, "10.255.255.53", &a.sin_addr);
  const char q[] = "x";
  EXPECT_LT(sendto(fd, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(errno, ENETUNREACH);
  close(fd);
}

TEST(NetworkIsolation, LoopbackWorks) {
  int srv = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(srv, 1), 0);
  ASSERT_EQ(getsockname(srv, reinterpret_cast<sockaddr*>(&a), &len), 0);
  EXPECT_EQ(connectTo("127.0.0.1", ntohs(a.sin_port)), 0);
  close(srv);
}

}  // namespace
