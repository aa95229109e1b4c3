#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>

#include "httplib/vostrel/transport/dns_transport.h"
#include "httplib/vostrel/transport/registry.h"
#include "tests/httplib/vostrel/fake_dns_server.h"

namespace corvel::vostrel::transport {
namespace {

using namespace std::chrono_literals;
using test::FakeDnsServer;
using test::FakeReply;

std::string qname(const ldns_pkt* q) {
  char* s = ldns_rdf2str(ldns_rr_owner(ldns_rr_list_rr(ldns_pkt_question(q), 0)));
  std::string out(s);
  free(s);
  return out;
}

// Appends TSIG records (root owner, class ANY, an empty MAC) to the additional
// section of a reply in wire form.
FakeReply withTsigRecords(FakeReply r, int count) {
  static const uint8_t tsig[] = {0, 0, 250, 0, 255, 0, 0, 0, 0, 0, 17,          // owner, type, class, TTL, RDLENGTH
                                 0, 0, 0, 0, 0, 0, 0, 1, 44, 0, 0, 0, 0, 0, 0, 0, 0};  // algorithm . .. other length
  for (int i = 0; i < count; ++i) r.bytes.insert(r.bytes.end(), std::begin(tsig), std::end(tsig));
  const uint16_t arcount = static_cast<uint16_t>((r.bytes[10] << 8 | r.bytes[11]) + count);
  r.bytes[10] = static_cast<uint8_t>(arcount >> 8);
  r.bytes[11] = static_cast<uint8_t>(arcount & 0xFF);
  return r;
}

// Answers by the first label of the name.
std::vector<FakeReply> script(const ldns_pkt* q) {
  const std::string name = qname(q);
  const std::string label = name.substr(0, name.find('.'));
  const std::vector<std::string> a = {name + " 60 IN A 192.0.2.7"};
  if (label == "ok") return {FakeDnsServer::reply(q, a)};
  if (label == "slow") return {FakeDnsServer::reply(q, a, 0, {}, 50)};
  if (label == "nx") return {FakeDnsServer::reply(q, {}, 3)};
  if (label == "servfail") return {FakeDnsServer::reply(q, {}, 2)};
  if (label == "empty") return {FakeDnsServer::reply(q, {})};
  if (label == "silent") return {};
  if (label == "garbage") return {FakeDnsServer::garbage()};
  if (label == "cut") {  // the right header, then the message breaks off inside the question
    auto r = FakeDnsServer::reply(q, a);
    r.bytes.resize(16);
    return {r};
  }
  if (label == "signed") return {withTsigRecords(FakeDnsServer::reply(q, a), 1)};
  if (label == "twice-signed") return {withTsigRecords(FakeDnsServer::reply(q, a), 2)};
  if (label == "cname")
    return {FakeDnsServer::reply(q, {name + " 300 IN CNAME alias.example.test.", "alias.example.test. 60 IN A 192.0.2.1",
                                     "alias.example.test. 60 IN A 192.0.2.2"})};
  if (label == "txt") return {FakeDnsServer::reply(q, {name + " 60 IN TXT \"v=spf1\" \"-all\""})};
  if (label == "mx") return {FakeDnsServer::reply(q, {name + " 60 IN MX 10 mail.example.test."})};
  if (label == "v6") return {FakeDnsServer::reply(q, {name + " 60 IN AAAA 2001:db8:0:0:0:0:0:1"})};
  if (label == "truncated")
    return {FakeDnsServer::reply(q, a, 0, [](ldns_pkt* p) { ldns_pkt_set_tc(p, true); })};
  if (label == "forged") {
    // Datagrams that are not the answer come first: another ID, a query (QR
    // clear) and answers to another question (name, type or class). The real one names the
    // question in other letter case.
    auto wrongId = FakeDnsServer::reply(q, {"x. 60 IN A 203.0.113.1"}, 0,
                                        [](ldns_pkt* p) { ldns_pkt_set_id(p, static_cast<uint16_t>(ldns_pkt_id(p) + 1)); });
    auto notResponse =
        FakeDnsServer::reply(q, {"x. 60 IN A 203.0.113.2"}, 0, [](ldns_pkt* p) { ldns_pkt_set_qr(p, false); });
    auto otherQuestion = FakeDnsServer::reply(q, {"x. 60 IN A 203.0.113.3"}, 0, [](ldns_pkt* p) {
      ldns_rr* question = ldns_rr_list_rr(ldns_pkt_question(p), 0);
      ldns_rdf* old = ldns_rr_owner(question);
      ldns_rr_set_owner(question, ldns_dname_new_frm_str("other.example.test."));
      ldns_rdf_deep_free(old);
    });
    auto otherType = FakeDnsServer::reply(q, {"x. 60 IN A 203.0.113.4"}, 0, [](ldns_pkt* p) {
      ldns_rr_set_type(ldns_rr_list_rr(ldns_pkt_question(p), 0), LDNS_RR_TYPE_AAAA);
    });
    auto otherClass = FakeDnsServer::reply(q, {"x. 60 IN A 203.0.113.5"}, 0, [](ldns_pkt* p) {
      ldns_rr_set_class(ldns_rr_list_rr(ldns_pkt_question(p), 0), LDNS_RR_CLASS_CH);
    });
    auto real = FakeDnsServer::reply(q, {"x. 60 IN A 192.0.2.99"}, 0, [](ldns_pkt* p) {
      ldns_rr* question = ldns_rr_list_rr(ldns_pkt_question(p), 0);
      ldns_rdf* old = ldns_rr_owner(question);
      ldns_rr_set_owner(question, ldns_dname_new_frm_str("FORGED.Example.TEST."));
      ldns_rdf_deep_free(old);
    });
    return {wrongId, notResponse, otherQuestion, otherType, otherClass, real};
  }
  if (label == "badid")
    return {FakeDnsServer::reply(q, a, 0, [](ldns_pkt* p) { ldns_pkt_set_id(p, static_cast<uint16_t>(ldns_pkt_id(p) + 1)); })};
  return {FakeDnsServer::reply(q, {}, 5)};
}

class PlainTransports : public ::testing::Test {
 protected:
  FakeDnsServer server{script};
  std::shared_ptr<TransportEnv> envMut = [] {
    auto e = std::make_shared<TransportEnv>();
    e->runtime = std::make_shared<IoRuntime>();
    e->hardCeiling = 150ms;
    return e;
  }();
  std::unique_ptr<TransportResolverRegistry> registry = NewDefaultTransportResolverRegistry(envMut);

  ResolverPtr make(const std::string& scheme, const std::string& options = "") {
    auto r = registry->Dispatch(scheme + "://127.0.0.1:" + std::to_string(server.port()) + options);
    EXPECT_TRUE(r) << r.error().text();
    return *r;
  }
  Result<Records> ask(const ResolverPtr& r, const std::string& host, RecordType type = kTypeA) {
    return r->ResolveType(Context::background(), host, type);
  }
};

TEST_F(PlainTransports, AnswersAndErrorsOverUdpAndTcp) {
  struct Case {
    const char* host;
    RecordType type;
    std::vector<std::string> want;  // record texts, or the error text as the one element
  } cases[] = {
      {"ok.example.test", kTypeA, {"A: 192.0.2.7 (TTL: 60)"}},
      {"nx.example.test", kTypeA, {"dns error: NXDOMAIN"}},
      {"servfail.example.test", kTypeA, {"dns error: SERVFAIL"}},
      {"empty.example.test", kTypeA, {"no records found"}},
      {"cname.example.test", kTypeA,
       {"CNAME: alias.example.test. (TTL: 300)", "A: 192.0.2.1 (TTL: 60)", "A: 192.0.2.2 (TTL: 60)"}},
      {"txt.example.test", kTypeTXT, {"TXT: [v=spf1 -all] (TTL: 60)"}},
      {"mx.example.test", kTypeMX, {"MX: 10 mail.example.test. (TTL: 60)"}},
      {"v6.example.test", kTypeAAAA, {"AAAA: 2001:db8::1 (TTL: 60)"}},
      {"truncated.example.test", kTypeA, {"A: 192.0.2.7 (TTL: 60)"}},
      {"cut.example.test", kTypeA, {"query failed: dns: Label length overflow"}},
      {"signed.example.test", kTypeA, {"query failed: dns: unexpected TSIG record in reply"}},
      {"twice-signed.example.test", kTypeA, {"query failed: dns: unexpected TSIG record in reply"}},
  };
  for (const char* scheme : {"udp", "tcp"}) {
    auto r = make(scheme);
    for (const auto& c : cases) {
      auto got = ask(r, c.host, c.type);
      std::vector<std::string> texts;
      if (got)
        for (const auto& rec : *got) texts.push_back(rec.String());
      else
        texts.push_back(got.error().text());
      EXPECT_EQ(texts, c.want) << scheme << " " << c.host;
    }
  }
}

TEST_F(PlainTransports, QueryShape) {
  ask(make("udp"), "ok.example.test", kTypeAAAA);
  ldns_pkt* q = nullptr;
  const auto wire = server.lastQuery();
  ASSERT_EQ(ldns_wire2pkt(&q, wire.data(), wire.size()), LDNS_STATUS_OK);
  EXPECT_EQ(qname(q), "ok.example.test.");
  EXPECT_TRUE(ldns_pkt_rd(q));
  EXPECT_FALSE(ldns_pkt_qr(q));
  EXPECT_EQ(ldns_pkt_arcount(q), 0);  // no OPT record
  EXPECT_EQ(ldns_rr_get_type(ldns_rr_list_rr(ldns_pkt_question(q), 0)), LDNS_RR_TYPE_AAAA);
  ldns_pkt_free(q);
}

TEST_F(PlainTransports, UdpAcceptsOnlyTheAnswerToItsQuestion) {
  auto got = ask(make("udp"), "forged.example.test");
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->at(0).Value, "192.0.2.99");
}

TEST_F(PlainTransports, FailuresCloseTheSocket) {
  auto r = make("udp", "#timeout=80");
  auto* pool = std::dynamic_pointer_cast<dnsTransportResolver>(r)->pool();
  const auto start = SteadyClock::now();
  auto silent = ask(r, "silent.example.test");
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().text(), "query failed: context deadline exceeded");
  EXPECT_GE(SteadyClock::now() - start, 75ms);
  EXPECT_EQ(pool->idleCount(), 0u);
  auto garbage = ask(r, "garbage.example.test");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().text().rfind("query failed: ", 0), 0u);
  EXPECT_EQ(pool->idleCount(), 0u);
  ASSERT_TRUE(ask(r, "ok.example.test"));
  EXPECT_EQ(pool->idleCount(), 1u);

  auto tcp = make("tcp", "#timeout=80");
  EXPECT_EQ(ask(tcp, "silent.example.test").error().text(), "query failed: context deadline exceeded");
  EXPECT_EQ(ask(tcp, "badid.example.test").error().text(), "query failed: dns: id mismatch");
}

TEST_F(PlainTransports, WithoutAnyTimeoutTheHardCeilingStopsTheQuery) {
  auto r = make("udp", "#timeout=-1s");
  const auto start = SteadyClock::now();
  auto got = ask(r, "silent.example.test");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(deadlineExceededError()));
  EXPECT_GE(SteadyClock::now() - start, 140ms);
  EXPECT_LT(SteadyClock::now() - start, 2s);
}

TEST_F(PlainTransports, CallerCancellationEndsTheQuery) {
  auto r = make("tcp", "#timeout=5s");
  const Context ctx = Context::withCancel(Context::background());
  std::thread t([&] {
    std::this_thread::sleep_for(30ms);
    ctx.cancel();
  });
  auto got = r->ResolveType(ctx, "silent.example.test", kTypeA);
  t.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "query failed: context canceled");
}

TEST_F(PlainTransports, UdpPoolKeepsAtMostItsSize) {
  auto r = make("udp");
  auto* pool = std::dynamic_pointer_cast<dnsTransportResolver>(r)->pool();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 10; ++i)
    threads.emplace_back([&] {
      if (ask(r, "slow.example.test")) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 10);
  EXPECT_GT(pool->openedCount(), 4u);
  EXPECT_LE(pool->openedCount(), 10u);
  EXPECT_EQ(pool->idleCount(), 4u);
  // Reused sockets: later queries open nothing new.
  const size_t opened = pool->openedCount();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ask(r, "ok.example.test"));
  EXPECT_EQ(pool->openedCount(), opened);

  EXPECT_FALSE(std::dynamic_pointer_cast<Closer>(r)->Close());
  EXPECT_EQ(pool->idleCount(), 0u);
  EXPECT_EQ(ask(r, "ok.example.test").error().text(),
            "failed to get connection: use of closed network connection");
  auto tcp = make("tcp");
  std::dynamic_pointer_cast<Closer>(tcp)->Close();
  EXPECT_TRUE(ask(tcp, "ok.example.test"));
}

std::vector<uint8_t> fromBase64(const std::string& text) {
  std::vector<uint8_t> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<size_t>(n) - static_cast<size_t>(std::count(text.end() - 2, text.end(), '=')));
  return out;
}

// A message found by fuzzing: its additional section holds two TSIG records, of
// which ldns's packet parser used to leak the first (the sanitizer run checks for leaks).
TEST(DnsMessage, AMessageWithTwoTsigRecordsIsRefusedBeforeLdnsBuildsIt) {
  std::vector<uint8_t> wire = fromBase64(
      "SAoAAAABAAAAAAEAAAAAAAAAAAAAAAAAAAAAAAAAAAAACgAAAAAJADIAAAAyBgAAAAAAAAAAAA4EAAAAAAAAAAACAAAAAAAA+gAAAAAAAAAAAAAAAAAAAAAAAAAA"
      "AAAAAAAAEAAAAAAAAAAcCAAAAAAADgQAAAAAAAAAAAIAAAAAAAD6AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAQAAAAAAAAABwIAAAAAAAAAQACAAAAAAAAAQAA"
      "AAEAAAAAAAAAAAAQAAAAAAAAABwIAAAAAAAAAAAAAAQPAAAAAAABAgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  ASSERT_EQ(wire.size(), 252u);
  auto pkt = unpackDNSMessage(wire.data(), wire.size());
  ASSERT_FALSE(pkt);
  EXPECT_EQ(pkt.error().text(), "dns: unexpected TSIG record in reply");
  // As a datagram it would not even reach the decoder: QR is clear.
  EXPECT_FALSE(headerAnswersQuery(wire.data(), wire.size(), 0x480a));
  wire[2] |= 0x80;
  EXPECT_TRUE(headerAnswersQuery(wire.data(), wire.size(), 0x480a));
  EXPECT_FALSE(headerAnswersQuery(wire.data(), wire.size(), 0x480b));
  EXPECT_FALSE(headerAnswersQuery(wire.data(), 11, 0x480a));
  EXPECT_FALSE(unpackDNSMessage(wire.data(), wire.size()));
}

}  // namespace
}  // namespace corvel::vostrel::transport
