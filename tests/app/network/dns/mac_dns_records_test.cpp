// The lease file's exact text and its lenient reading, the start-up message and
// the mapping of the core's reply to a DNS change.
#include <gtest/gtest.h>

#include "app/core/controller/core_controller.h"
#include "app/network/dns/mac_dns_records.h"
#include "app/shell/logging/memory_log_output.h"

namespace qirvo::network {
namespace {

using records::Json;

// The quotes inside the service name force JSON escaping wherever the lease is written.
// lastUserDns and skipped stay unset, so the golden text also fixes their defaults, null and
// false.
MacDnsLease sampleLease() {
  MacDnsLease l;
  l.serviceName = QStringLiteral("Wi-Fi \"home\"");
  l.device = QStringLiteral("en0");
  l.restoreDns = {};
  l.nativeResolverDns = {QStringLiteral("192.168.1.1")};
  l.appliedDns = kAppliedMacDns;
  l.pendingRestore = true;
  l.updatedAt = *state::IsoDateTime::parse("2025-03-01T09:30:12.345");
  return l;
}

// The comparison is on the exact text, so key order, escaping and number of time digits all count.
// Changing any of them in the writer breaks this test even if the result still parses.
TEST(MacDnsLeaseJson, GoldenTextWithMillisecondsAndMicroseconds) {
  MacDnsLease l = sampleLease();
  EXPECT_EQ(l.toJsonText(),
            "{\"serviceName\":\"Wi-Fi \\\"home\\\"\",\"device\":\"en0\",\"restoreDns\":[],\"lastUserDns\":null,"
            "\"nativeResolverDns\":[\"192.168.1.1\"],\"appliedDns\":\"223.5.5.5\",\"pendingRestore\":true,"
            "\"updatedAt\":\"2025-03-01T09:30:12.345\",\"skipped\":false}");
  // The fraction is written with as many digits as it needs: .345 keeps three, .345678 keeps six.
  // The value must survive, because the read-back below compares whole leases.
  l.updatedAt = *state::IsoDateTime::parse("2025-03-01T09:30:12.345678");
  l.lastUserDns = QStringList{QStringLiteral("1.1.1.1"), QStringLiteral("8.8.8.8")};
  l.skipped = true;
  l.pendingRestore = false;
  const std::string text = macDnsLeasesToJsonText({l, sampleLease()});
  EXPECT_NE(text.find("\"lastUserDns\":[\"1.1.1.1\",\"8.8.8.8\"]"), std::string::npos);
  EXPECT_NE(text.find("\"updatedAt\":\"2025-03-01T09:30:12.345678\",\"skipped\":true}"), std::string::npos);
  EXPECT_EQ(text.front(), '[');
  // In the text `[{"serviceName":"Wi-Fi `, the W is at index 17 and the first blank at 22, which
  // is 17 + 5. A blank after an earlier colon or comma would be found sooner and fail this.
  EXPECT_EQ(text.find(' ', 0), text.find("Wi-Fi ") + 5);  // compact: the only blanks are the names'
  // What is written reads back the same, microseconds included.
  EXPECT_EQ(macDnsLeasesFromJsonText(text), (QList<MacDnsLease>{l, sampleLease()}));
}

// Keys fall into two groups. A missing or wrongly typed name, device, address list or time rejects
// the lease, while lastUserDns, pendingRestore and skipped fall back to a default and keep it.
TEST(MacDnsLeaseJson, ReadsLeniently) {
  const Json good = Json::parse(sampleLease().toJsonText());
  // Works on a copy of the valid lease, so a row differs from it in one key and a rejection can be
  // put down to that key alone.
  const auto with = [&](const char* key, Json value) {
    Json j = good;
    j[key] = std::move(value);
    return j;
  };
  const auto without = [&](const char* key) {
    Json j = good;
    j.erase(key);
    return j;
  };
  struct Row {
    const char* what;
    Json json;
    bool kept;
  } rows[] = {
      {"as written", good, true},
      {"serviceName a number", with("serviceName", 3), false},
      {"device missing", without("device"), false},
      {"appliedDns null", with("appliedDns", nullptr), false},
      {"restoreDns a text", with("restoreDns", "1.1.1.1"), false},
      {"nativeResolverDns missing", without("nativeResolverDns"), false},
      {"updatedAt missing", without("updatedAt"), false},
      {"updatedAt no date", with("updatedAt", "yesterday"), false},
      {"updatedAt a number", with("updatedAt", 12), false},
      {"lastUserDns missing", without("lastUserDns"), true},
      {"pendingRestore missing", without("pendingRestore"), true},
      {"skipped a text", with("skipped", "true"), true},
  };
  for (const Row& r : rows) EXPECT_EQ(MacDnsLease::fromJson(r.json).has_value(), r.kept) << r.what;

  // A list with foreign entries is kept and only its texts are taken: 5 and null drop out, leaving
  // two addresses. A restoreDns that is no list at all rejects the lease, as in the table above.
  Json mixed = with("restoreDns", Json::array({"1.1.1.1", 5, nullptr, "8.8.8.8"}));
  mixed["lastUserDns"] = "not a list";
  // Flags are not converted: the number 1 and the text "true" both read as false, so only a JSON
  // true sets them.
  mixed["pendingRestore"] = 1;
  mixed["skipped"] = "true";
  const auto lease = MacDnsLease::fromJson(mixed);
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->restoreDns, (QStringList{"1.1.1.1", "8.8.8.8"}));
  EXPECT_FALSE(lease->lastUserDns);
  EXPECT_FALSE(lease->pendingRestore);
  EXPECT_FALSE(lease->skipped);

  // Valid JSON of the wrong shape gives an empty list or loses just its bad elements, here 1 and
  // "x". Text that cannot be parsed throws instead, which lets a caller tell a damaged file from
  // one holding no leases.
  EXPECT_TRUE(macDnsLeasesFromJsonText("{\"a\":1}").isEmpty());
  EXPECT_EQ(macDnsLeasesFromJsonText("[1, \"x\", " + good.dump() + "]").size(), 1);
  EXPECT_THROW(macDnsLeasesFromJsonText("[{"), std::runtime_error);
}

TEST(DnsRecoveryFailureText, FourFiveAndSixLineForms) {
  EXPECT_EQ(formatDnsRecoveryFailure(std::nullopt), QStringLiteral("macOS DNS 残留恢复失败，启动已暂停"));
  // An empty address list is shown as (自动), since for a service it means automatic DNS. With no
  // error text, exit code or output, the message ends after the target, at four lines.
  MacDnsRestoreFailure f{QStringLiteral("Wi-Fi"), {QStringLiteral("223.5.5.5")}, {}, {}, {}, {}};
  EXPECT_FALSE(f.hasDetails());
  EXPECT_EQ(formatDnsRecoveryFailure(f), QStringLiteral("macOS DNS 残留恢复失败，启动已暂停\n网络服务：Wi-Fi\n"
                                                        "当前 DNS：223.5.5.5\n恢复目标：(自动)"));
  // The blank stderr is trimmed away and adds no line, but the exit code alone is enough for a
  // system error line, making five.
  f.exitCode = 4;
  f.stderrText = QStringLiteral("  \n");
  EXPECT_TRUE(f.hasDetails());
  EXPECT_EQ(formatDnsRecoveryFailure(f).split('\n').last(), QStringLiteral("系统错误：（networksetup 退出码 4）"));
  EXPECT_EQ(formatDnsRecoveryFailure(f).split('\n').size(), 5);
  f = {QStringLiteral("Wi-Fi"), {}, {QStringLiteral("1.1.1.1"), QStringLiteral("8.8.8.8")}, QStringLiteral("boom"),
       std::nullopt, QStringLiteral("  ** Error\n")};
  EXPECT_EQ(formatDnsRecoveryFailure(f), QStringLiteral("macOS DNS 残留恢复失败，启动已暂停\n网络服务：Wi-Fi\n"
                                                        "当前 DNS：(自动)\n恢复目标：1.1.1.1, 8.8.8.8\n系统错误：boom\n"
                                                        "networksetup 输出：** Error"));
  // Empty texts are no details.
  EXPECT_FALSE((MacDnsRestoreFailure{{}, {}, {}, QString(), std::nullopt, QString()}).hasDetails());
}

// Success must be a JSON true, and it discards the error fields sent with it. On failure the
// fields are read loosely: the text "5" becomes exit code 5, "five" gives none, and the number 12
// becomes the error text "12".
TEST(ServiceDnsReply, MapsTheCoreReply) {
  using core::CoreController;
  struct Row {
    const char* reply;
    ServiceDnsResult result;
  } rows[] = {
      {R"({"success":true,"error":"x","exitCode":3})", {true, {}, {}, {}}},
      {R"({"success":"true"})", {false, {}, {}, {}}},
      {R"({})", {false, {}, {}, {}}},
      {R"({"success":false,"error":"bad","exitCode":4,"stderr":"out"})", {false, QStringLiteral("bad"), 4, QStringLiteral("out")}},
      {R"({"exitCode":"5"})", {false, {}, 5, {}}},
      {R"({"exitCode":"five"})", {false, {}, {}, {}}},
      {R"({"exitCode":null,"error":12})", {false, QStringLiteral("12"), {}, {}}},
  };
  for (const Row& r : rows) EXPECT_EQ(CoreController::serviceDnsResultFromReply(Json::parse(r.reply)), r.result) << r.reply;
  // The log buffer is shared by the whole process and the rows above may have written to it, so it
  // is emptied first. The next call is made only for its log line, where a missing exit code
  // leaves nothing after "exitCode=".
  shell::viewerLogBuffer().clear();
  CoreController::serviceDnsResultFromReply(Json::parse(R"({"error":"bad","stderr":"out"})"));
  EXPECT_TRUE(shell::viewerLogBuffer().lines().join('\n').contains(
      QStringLiteral("setMacOsNetworkServiceDns failed: bad exitCode= stderr=out")));
}

}  // namespace
}  // namespace qirvo::network
