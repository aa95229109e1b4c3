// The Dialer over a scripted root: families, order, literals, and falling through
// to the next address when one refuses.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "httplib/vostrel/resolverset/dialer.h"
#include "tests/httplib/resolverset/fake_transport.h"
#include "tests/support/peer_server.h"

namespace corvel::vostrel {
namespace {

class RecordingLogger final : public Logger {
 public:
  void Debug(std::string_view m, const std::vector<Field>& fields) override {
    std::lock_guard lock(mu);
    std::string line(m);
    for (const auto& f : fields) line += " " + f.Key + "=" + fieldValueText(f);
    lines.push_back(line);
  }
  void Info(std::string_view, const std::vector<Field>&) override {}
  void Error(std::string_view, const corvel::Error&, const std::vector<Field>&) override {}
  std::mutex mu;
  std::vector<std::string> lines;
};

struct Listener {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  uint16_t port = 0;
  explicit Listener(const char* address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 8);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
};

class Dialing : public ::testing::Test {
 protected:
  std::shared_ptr<test::FakeWorld> world = std::make_shared<test::FakeWorld>();
  ResolverPtr root = std::make_shared<test::FakeTransport>("root", world);
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  Dialer dialer(const std::string& policy = "") { return Dialer(root, {std::chrono::seconds(2), policy, logger}); }
};

TEST_F(Dialing, IPv4BeforeIPv6AndPolicies) {
  world->set("h.test", kTypeA, Records{{kTypeA, "192.0.2.1", 1}, {kTypeCNAME, "x.test", 1}, {kTypeA, "::ffff:192.0.2.2", 1}});
  world->set("h.test", kTypeAAAA, Records{{kTypeAAAA, "2001:db8::1", 1}, {kTypeAAAA, "not an ip", 1}});
  EXPECT_EQ(*dialer().lookupIPsForNetwork(Context::background(), "h.test", "tcp"),
            (std::vector<std::string>{"192.0.2.1", "::ffff:192.0.2.2", "2001:db8::1"}));
  EXPECT_EQ(*dialer(" Prefer_IPv6 ").lookupIPsForNetwork(Context::background(), "h.test", "tcp"),
            (std::vector<std::string>{"2001:db8::1", "192.0.2.1", "::ffff:192.0.2.2"}));
  EXPECT_EQ(*dialer().lookupIPsForNetwork(Context::background(), "h.test", "tcp6"), std::vector<std::string>{"2001:db8::1"});
  EXPECT_EQ(dialer("ipv6_only").DialContext(Context::background(), "tcp4", "h.test:80").error().text(),
            "DNS lookup failed for h.test: address family policy \"ipv6_only\" conflicts with network \"tcp4\"");
  EXPECT_EQ(dialer("odd").DialContext(Context::background(), "tcp", "h.test:80").error().text(),
            "DNS lookup failed for h.test: unsupported address family policy \"odd\"");
  EXPECT_EQ(dialer().DialContext(Context::background(), "tcp4", "[::1]:80").error().text(),
            "IP address \"::1\" is not allowed for network \"tcp4\"");
  EXPECT_EQ(dialer().DialContext(Context::background(), "tcp", "h.test").error().text(),
            "invalid address \"h.test\": missing port in address");
}

TEST_F(Dialing, FailuresOfOneTypeAndOfBoth) {
  world->set("v6.test", kTypeA, Error::make("timeout"));
  world->set("v6.test", kTypeAAAA, Records{{kTypeAAAA, "::1", 1}});
  EXPECT_EQ(*dialer().lookupIPsForNetwork(Context::background(), "v6.test", "tcp"), std::vector<std::string>{"::1"});
  EXPECT_EQ(logger->lines.front(), "query type failed type=A error=timeout");
  world->set("cname.test", kTypeA, Records{{kTypeCNAME, "x.test", 1}});
  world->set("cname.test", kTypeAAAA, Records{});
  EXPECT_EQ(dialer().DialContext(Context::background(), "tcp", "cname.test:80").error().text(),
            "DNS lookup failed for cname.test: no IP addresses found for cname.test");
  world->set("dead.test", kTypeA, Error::make("a down"));
  world->set("dead.test", kTypeAAAA, Error::make("aaaa down"));
  const std::string text = dialer().DialContext(Context::background(), "tcp", "dead.test:80").error().text();
  EXPECT_TRUE(text == "DNS lookup failed for dead.test: A query failed: a down\nAAAA query failed: aaaa down" ||
              text == "DNS lookup failed for dead.test: AAAA query failed: aaaa down\nA query failed: a down")
      << text;
  Dialer none(nullptr);
  EXPECT_EQ(none.DialContext(Context::background(), "tcp", "x.test:1").error().text(),
            "DNS lookup failed for x.test: no resolver configured");
}

TEST_F(Dialing, ARefusingFirstAddressFallsThroughToTheNext) {
  Listener second("127.0.0.2");
  // Nothing listens on 127.0.0.3 at that port.
  world->set("two.test", kTypeA, Records{{kTypeA, "127.0.0.3", 1}, {kTypeA, "127.0.0.2", 1}});
  world->set("two.test", kTypeAAAA, Records{});
  auto fd = dialer().DialContext(Context::background(), "tcp", "two.test:" + std::to_string(second.port));
  ASSERT_TRUE(fd) << fd.error().text();
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  getpeername(*fd, reinterpret_cast<sockaddr*>(&peer), &len);
  char text[INET_ADDRSTRLEN];
  EXPECT_STREQ(inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text), "127.0.0.2");
  close(*fd);
  ASSERT_EQ(logger->lines.size(), 1u);
  EXPECT_EQ(logger->lines[0].rfind("connection failed, trying next IP ip=127.0.0.3 error=dial tcp 127.0.0.3:", 0), 0u)
      << logger->lines[0];
  // A literal is dialled without a query.
  Listener direct("127.0.0.1");
  auto lit = dialer().DialContext(Context::background(), "tcp", "127.0.0.1:" + std::to_string(direct.port));
  ASSERT_TRUE(lit);
  close(*lit);
  const uint16_t closed = qirvo::test::freeLoopbackPort();
  world->set("gone.test", kTypeA, Records{{kTypeA, "127.0.0.1", 1}});
  world->set("gone.test", kTypeAAAA, Records{});
  EXPECT_EQ(dialer().DialContext(Context::background(), "tcp", "gone.test:" + std::to_string(closed)).error().text(),
            "failed to connect to gone.test: dial tcp 127.0.0.1:" + std::to_string(closed) + ": Connection refused");
}

}  // namespace
}  // namespace corvel::vostrel
