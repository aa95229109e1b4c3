/*
 * Checks the functions that turn connection records into what the connections screen shows: page
 * windows, search, sort order, titles, ages, traffic and the detail lines. The tests build records
 * in memory and pass in the clock and the zone offset, so results do not depend on the machine's
 * time or zone. They need no page and no provider, and can run in any order.
 */
#include <gtest/gtest.h>

#include "app/screens/connections/connection_texts.h"

namespace qirvo::screens {
namespace {

// A record with just enough to be shown: tcp and port 443, which the title, search and detail
// tests rely on. The start is given in seconds and stored in microseconds.
ConnectionInfo conn(std::string id, std::int64_t startSeconds = 0) {
  ConnectionInfo c;
  c.id = std::move(id);
  c.start = state::IsoDateTime::fromMicrosecondsSinceEpoch(startSeconds * 1'000'000, true);
  c.metadata.network = "tcp";
  c.metadata.destinationPort = "443";
  return c;
}

// Pages hold 100 rows and are counted from 0, while the text counts from 1. For 250 rows, a stored
// page of 7 is clamped to 2, whose rows run from 2 * 100 + 1 = 201 to 250. With 101 rows the
// second page holds a single row, written "101–101".
TEST(ConnectionPages, ClampsTheStoredPageAndWritesThePosition) {
  struct Row {
    std::int64_t total, stored;
    std::int64_t page, pageCount;
    bool previous, next;
    const char* text;
  };
  const Row rows[] = {
      {250, 0, 0, 3, false, true, "1 / 3 · 1–100 / 250"},
      {250, 1, 1, 3, true, true, "2 / 3 · 101–200 / 250"},
      {250, 2, 2, 3, true, false, "3 / 3 · 201–250 / 250"},
      {250, 7, 2, 3, true, false, "3 / 3 · 201–250 / 250"},  // past the end: the last page
      {100, 0, 0, 1, false, false, "1 / 1 · 1–100 / 100"},   // one page: no pager
      {101, 1, 1, 2, true, false, "2 / 2 · 101–101 / 101"},
  };
  for (const Row& r : rows) {
    const PageWindow w = pageWindow(r.total, r.stored);
    EXPECT_EQ(w.page, r.page) << r.text;
    EXPECT_EQ(w.pageCount, r.pageCount) << r.text;
    EXPECT_EQ(w.hasPrevious(), r.previous) << r.text;
    EXPECT_EQ(w.hasNext(), r.next) << r.text;
    EXPECT_EQ(pagerText(w), QString::fromUtf8(r.text));
  }
  // With no rows there are no pages, yet the page stays 0 and does not become -1 through clamping
  // to the last page.
  EXPECT_EQ(pageWindow(0, 3).pageCount, 0);
  EXPECT_EQ(pageWindow(0, 3).page, 0);
}

// An empty query matches. Otherwise the query is looked for as a case-blind substring, and the
// chain is searched as one string, "proxy-agroup-b", so a query can run across the border of two
// names but not with a blank in between.
TEST(ConnectionSearch, MatchesEveryNamedFieldInAnyCase) {
  ConnectionInfo c = conn("1");
  c.metadata.host = "api.example.test";
  c.chains = List<std::string>({"proxy-a", "group-b"});
  c.rule = "MATCH";
  EXPECT_TRUE(matchesQuery(c, ""));
  EXPECT_TRUE(matchesQuery(c, "EXAMPLE"));
  EXPECT_TRUE(matchesQuery(c, "proxy-agroup-b")) << "the chain joined without a blank";
  EXPECT_FALSE(matchesQuery(c, "proxy-a group-b"));
  EXPECT_TRUE(matchesQuery(c, "match"));
  EXPECT_TRUE(matchesQuery(c, "TCP"));
  EXPECT_FALSE(matchesQuery(c, "443")) << "the port is not searched";
}

TEST(ConnectionSort, SpeedTiesGoByBytesThenByTheNewerStart) {
  ConnectionInfo a = conn("a", 10), b = conn("b", 20), c = conn("c", 30), d = conn("d", 40);
  a.upload = 500;  // same speed as b and c, more bytes
  b.upload = 100;
  c.upload = 100;  // same bytes as b, newer
  d.upload = 1;
  // Up and down are added for the speed order: a, b and c reach 10 each and d reaches 100. Bytes
  // then put a (500) before b and c (100 each), and the newer start puts c (30) before b (20).
  const SpeedMap speeds{{"a", {5, 5}}, {"b", {10, 0}}, {"c", {0, 10}}, {"d", {100, 0}}};
  // The empty query keeps the four rows, so this step only orders them by start.
  std::vector<ConnectionInfo> rows = filterAndSortByStart(List<ConnectionInfo>({a, b, c, d}), "");
  ASSERT_EQ(rows.front().id, "d") << "newest first before the second order";
  sortConnections(rows, state::ConnectionSortType::speed, speeds);
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"d", "a", "c", "b"}));
  // By bytes the order is a with 500, then c and b with 100 each, again the newer one first, and d
  // last with 1 although it is the fastest.
  sortConnections(rows, state::ConnectionSortType::totalTraffic, speeds);
  ids.clear();
  for (const auto& r : rows) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c", "b", "d"}));
}

// Host and address are joined by a slash, which disappears with either of them. The colon and the
// port stay even when both are empty.
TEST(ConnectionTexts, TitleLeavesOutTheEmptyEndpoints) {
  ConnectionInfo c = conn("1");
  c.metadata.destinationIP = "1.2.3.4";
  EXPECT_EQ(connectionTitle(c), "tcp://1.2.3.4:443");
  c.metadata.host = "h.test";
  EXPECT_EQ(connectionTitle(c), "tcp://h.test/1.2.3.4:443");
  c.metadata.host.clear();
  c.metadata.destinationIP.clear();
  EXPECT_EQ(connectionTitle(c), "tcp://:443");
}

TEST(ConnectionTexts, AgeRuleTrafficAndLocalTime) {
  const auto start = state::IsoDateTime::fromMicrosecondsSinceEpoch(0, true);
  const auto at = [](qint64 s) { return QDateTime::fromSecsSinceEpoch(s, Qt::UTC); };
  // An age shows its two largest units: seconds alone below a minute, minutes and seconds below an
  // hour, then hours and minutes with the seconds dropped. 3720 s is 3600 + 2 * 60, so "1h2m". The
  // values around 60 and 3600 pin where the form changes.
  EXPECT_EQ(ageText(start, at(3720)), "1h2m");
  EXPECT_EQ(ageText(start, at(45)), "45s");
  EXPECT_EQ(ageText(start, at(59)), "59s");
  EXPECT_EQ(ageText(start, at(60)), "1m0s");
  EXPECT_EQ(ageText(start, at(125)), "2m5s");
  EXPECT_EQ(ageText(start, at(3599)), "59m59s");
  EXPECT_EQ(ageText(start, at(3600)), "1h0m");

  ConnectionInfo c = conn("1");
  EXPECT_EQ(ruleText(c), "");
  c.rule = "DOMAIN";
  EXPECT_EQ(ruleText(c), "DOMAIN");
  c.rulePayload = "x.test";
  EXPECT_EQ(ruleText(c), "DOMAIN(x.test)");
  // 1229 / 1024 is just over 1.2, shown with one decimal, while an exact 35 MB is shown with none.
  c.upload = 1229;
  c.download = 35 * 1024 * 1024;
  EXPECT_EQ(trafficText(c), "↑1.2KB ↓35MB");

  // 06:03:22 UTC. Eight hours ahead gives 14:03:22, and five and a half hours back gives 00:33:22.
  // The offset is given in seconds, and the minus sign applies to its hours and minutes together.
  const auto t = state::IsoDateTime::fromMicrosecondsSinceEpoch((6 * 3600 + 3 * 60 + 22) * 1'000'000LL, true);
  EXPECT_EQ(requestTimeText(t, 8 * 3600), "14:03:22+08:00");
  EXPECT_EQ(requestTimeText(t, -(5 * 3600 + 30 * 60)), "00:33:22-05:30");
  EXPECT_EQ(zoneOffsetText(0), "+00:00");
}

TEST(ConnectionDetail, LinesFollowTheirConditions) {
  ConnectionInfo bare = conn("1", 1'767'600'550);  // 2026-01-05T08:09:10Z
  bare.metadata.destinationPort.clear();
  std::vector<DetailLine> lines = connectionDetailLines(bare, 8 * 3600);
  std::vector<QString> labels;
  for (const auto& l : lines) labels.push_back(l.label);
  // Four lines appear even for a bare record. The others depend on their fields being filled.
  EXPECT_EQ(labels, (std::vector<QString>{"Start Time", "Network type", "Upload", "Download"}));
  EXPECT_EQ(lines[0].value, "2026-01-05T16:09:10+08:00");

  ConnectionInfo c = bare;
  c.metadata.uid = 501;
  c.chains = List<std::string>({"proxy-a", "group-b"});
  c.metadata.dnsMode = state::DnsMode::fakeIp;
  c.metadata.sourceIP = "10.0.0.2";
  c.metadata.destinationIP = "1.2.3.4";
  c.metadata.destinationPort = "443";
  c.metadata.destinationGeoIP = List<std::string>({"US", "CA"});
  const auto value = [&](const QString& label) {
    for (const auto& l : connectionDetailLines(c, 0))
      if (l.label == label) return l.value;
    return QStringLiteral("<none>");
  };
  EXPECT_EQ(value("Process"), "(501)");
  // The chain is shown in the reverse of its stored order.
  EXPECT_EQ(value("Chain"), "group-b → proxy-a");
  EXPECT_EQ(value("DNS Mode"), "fakeIp");
  EXPECT_EQ(value("Source"), "10.0.0.2") << "no port, no colon";
  EXPECT_EQ(value("Destination"), "1.2.3.4:443");
  EXPECT_EQ(value("GeoIP"), "US CA");
  EXPECT_EQ(value("Rule"), "<none>");
  // Blanks around the process name are trimmed, and a uid of 0 adds no parentheses.
  c.metadata.process = " curl ";
  c.metadata.uid = 0;
  EXPECT_EQ(value("Process"), "curl");
}

}  // namespace
}  // namespace qirvo::screens
