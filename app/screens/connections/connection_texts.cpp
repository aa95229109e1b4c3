/*
 * Filters, sorts, pages and formats connections for display. A list is first narrowed by
 * matchesQuery and ordered newest first, then reordered by the chosen sort type, and pageWindow
 * picks the slice to show; filterAndSortActive does the filtering and both sorts in one pass and
 * must give the same order. The pointer variants refer into the caller's list, which has to
 * outlive them unchanged. Nothing is kept between calls: speeds, the current time and the zone
 * offset come in as arguments.
 */
#include "app/screens/connections/connection_texts.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "app/l10n/messages.h"
#include "app/state/enums/enum_kit.h"
#include "app/ui/models/traffic_show.h"

namespace qirvo::screens {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Only the text is lowered here, so the caller must pass a query that is already lower case. An
// empty text does not match.
bool containsLower(const std::string& text, const QString& lowerQuery) {
  return !text.empty() && q(text).toLower().contains(lowerQuery);
}

QString bytesText(std::int64_t bytes) {
  return QString::fromStdString(ui::TrafficShow::fromBytes(static_cast<double>(bytes)).label());
}

std::int64_t totalBytes(const ConnectionInfo& c) { return c.upload + c.download; }

// n in 0..99 (a clock's or a date's field); written by hand, as the request
// rows format one time per row per poll.
QString twoDigits(int n) {
  // Pads with a zero, so 7 gives "07"; the second % 10 keeps the first character a digit even for
  // a larger n.
  const QChar digits[2] = {QChar(u'0' + n / 10 % 10), QChar(u'0' + n % 10)};
  return QString(digits, 2);
}

// Uses the given fixed offset instead of the system zone's rules, so the clock time agrees with
// the offset printed beside it.
QDateTime localAt(const state::IsoDateTime& t, int offsetSeconds) {
  return QDateTime::fromMSecsSinceEpoch(t.microsecondsSinceEpoch() / 1000, Qt::OffsetFromUTC, offsetSeconds);
}

}  // namespace

bool matchesQuery(const ConnectionInfo& c, const std::string& query) {
  if (query.empty()) return true;
  const QString needle = q(query).toLower();
  // The chain is searched as one run of text without separators, so names "ab" and "cd" also match
  // "bc".
  std::string joined;
  for (const std::string& name : c.chains) joined += name;
  return containsLower(c.metadata.host, needle) || containsLower(c.metadata.destinationIP, needle) ||
         containsLower(c.metadata.process, needle) || containsLower(joined, needle) ||
         containsLower(c.metadata.network, needle) || containsLower(c.rule, needle);
}

// The sort is stable, so connections with the same start keep the order they came in.
void sortByStartNewestFirst(std::vector<const ConnectionInfo*>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const ConnectionInfo* a, const ConnectionInfo* b) {
    return a->start.microsecondsSinceEpoch() > b->start.microsecondsSinceEpoch();
  });
}

std::vector<ConnectionInfo> filterAndSortByStart(const List<ConnectionInfo>& all, const std::string& query) {
  std::vector<ConnectionInfo> out;
  // The pointers lead into `all`; copying the entries gives a result that no longer depends on
  // that list.
  for (const ConnectionInfo* c : filterAndSortByStartRefs(all, query)) out.push_back(*c);
  return out;
}

void sortConnections(std::vector<const ConnectionInfo*>& rows, state::ConnectionSortType type, const SpeedMap& speeds) {
  using enum state::ConnectionSortType;
  const auto newer = [](const ConnectionInfo* a, const ConnectionInfo* b) {
    return a->start.microsecondsSinceEpoch() > b->start.microsecondsSinceEpoch();
  };
  switch (type) {
    case startTime:
      // Nothing to do because the rows are expected to arrive newest first already; a caller with
      // unsorted rows must run sortByStartNewestFirst before this.
      return;
    case totalTraffic:
      std::stable_sort(rows.begin(), rows.end(), [&](const ConnectionInfo* a, const ConnectionInfo* b) {
        if (totalBytes(*a) != totalBytes(*b)) return totalBytes(*a) > totalBytes(*b);
        return newer(a, b);
      });
      return;
    case speed: {
      // Each speed is looked up once per row and kept beside its pointer, which spares a map
      // search in every comparison.
      std::vector<std::pair<std::int64_t, const ConnectionInfo*>> keyed;
      keyed.reserve(rows.size());
      for (const ConnectionInfo* c : rows) {
        const auto it = speeds.find(c->id);
        // A connection without a measured speed counts as 0 and so sorts behind the moving ones.
        keyed.emplace_back(it == speeds.end() ? 0 : it->second.upload + it->second.download, c);
      }
      // Ties fall through to total traffic and then to the start: at equal speeds, a total of 90
      // goes before a total of 10.
      std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        if (totalBytes(*a.second) != totalBytes(*b.second)) return totalBytes(*a.second) > totalBytes(*b.second);
        return newer(a.second, b.second);
      });
      for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = keyed[i].second;
      return;
    }
  }
}

std::vector<const ConnectionInfo*> filterAndSortActive(const List<ConnectionInfo>& all, const std::string& query,
                                                       state::ConnectionSortType type, const SpeedMap& speeds) {
  // Every order ends on the newer start and then the reply's order, so one
  // stable sort by (first, second, start), all descending, gives the base
  // order's sort followed by the second one.
  struct Keyed {
    std::int64_t first = 0;
    std::int64_t second = 0;
    std::int64_t start = 0;
    const ConnectionInfo* c = nullptr;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(all.size());
  for (const ConnectionInfo& c : all) {
    if (!matchesQuery(c, query)) continue;
    Keyed k{.start = c.start.microsecondsSinceEpoch(), .c = &c};
    switch (type) {
      case state::ConnectionSortType::startTime:
        // Both traffic keys stay 0 here, so the start alone decides.
        break;
      case state::ConnectionSortType::totalTraffic:
        k.first = totalBytes(c);
        break;
      case state::ConnectionSortType::speed: {
        const auto it = speeds.find(c.id);
        k.first = it == speeds.end() ? 0 : it->second.upload + it->second.download;
        // Only the speed order needs this second key; under totalTraffic it stays 0 and ties go
        // straight to the start.
        k.second = totalBytes(c);
        break;
      }
    }
    keyed.push_back(k);
  }
  // Having b on the left of the comparison makes all three keys descending: with equal traffic,
  // start 200 goes before start 100. Full ties keep the order of `all`.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return std::tie(b.first, b.second, b.start) < std::tie(a.first, a.second, a.start);
  });
  std::vector<const ConnectionInfo*> rows;
  rows.reserve(keyed.size());
  for (const Keyed& k : keyed) rows.push_back(k.c);
  return rows;
}

void sortConnections(std::vector<ConnectionInfo>& rows, state::ConnectionSortType type, const SpeedMap& speeds) {
  std::vector<const ConnectionInfo*> refs;
  for (const ConnectionInfo& c : rows) refs.push_back(&c);
  sortConnections(refs, type, speeds);
  // The pointers lead into `rows`, so the sorted copy is built apart and assigned last; writing
  // into `rows` earlier would change entries still to be read.
  std::vector<ConnectionInfo> sorted;
  sorted.reserve(rows.size());
  for (const ConnectionInfo* c : refs) sorted.push_back(*c);
  rows = std::move(sorted);
}

// Turns a stored page into the half-open row range [first, end). If the page size were 20, a total
// of 45 would make 3 pages, a stored page 7 would be clamped to 2, and the range would be 40 to
// 45. An empty list gives zeros throughout, and the guard also keeps clamp from getting an upper
// bound of -1.
PageWindow pageWindow(std::int64_t total, std::int64_t storedPage) {
  PageWindow w;
  w.total = total;
  w.pageCount = total == 0 ? 0 : (total + kConnectionsPageSize - 1) / kConnectionsPageSize;
  w.page = w.pageCount == 0 ? 0 : std::clamp<std::int64_t>(storedPage, 0, w.pageCount - 1);
  w.first = std::min(total, w.page * kConnectionsPageSize);
  w.end = std::min(total, w.page * kConnectionsPageSize + kConnectionsPageSize);
  return w;
}

// Needs a window with at least one page. Page and first row are shown counting from 1, while the
// exclusive end already equals the last row's number: rows [40, 45) on the third of 3 pages read
// "3 / 3 · 41–45 / 45".
QString pagerText(const PageWindow& w) {
  return QStringLiteral("%1 / %2 · %3–%4 / %5")
      .arg(w.page + 1)
      .arg(w.pageCount)
      .arg(w.page * kConnectionsPageSize + 1)
      .arg(w.end)
      .arg(w.total);
}

QString connectionTitle(const ConnectionInfo& c) {
  QStringList where;
  if (!c.metadata.host.empty()) where << q(c.metadata.host);
  if (!c.metadata.destinationIP.empty()) where << q(c.metadata.destinationIP);
  return q(c.metadata.network) + QStringLiteral("://") + where.join(QLatin1Char('/')) + QLatin1Char(':') +
         q(c.metadata.destinationPort);
}

QString trafficText(const ConnectionInfo& c) {
  return QStringLiteral("↑") + bytesText(c.upload) + QStringLiteral(" ↓") + bytesText(c.download);
}

// A payload is shown only along with a rule: rule R with payload p gives "R(p)".
QString ruleText(const ConnectionInfo& c) {
  if (c.rule.empty()) return {};
  if (c.rulePayload.empty()) return q(c.rule);
  return q(c.rule) + QLatin1Char('(') + q(c.rulePayload) + QLatin1Char(')');
}

// Shows the two largest units, cutting off the rest: 59 s gives "59s", 125 s "2m5s" and 3725 s
// "1h2m". Hours do not roll over into days, so 90000 s reads "25h0m".
QString ageText(const state::IsoDateTime& start, const QDateTime& now) {
  const std::int64_t ms = now.toMSecsSinceEpoch() - start.microsecondsSinceEpoch() / 1000;
  const std::int64_t s = ms / 1000;
  const std::int64_t m = s / 60;
  const std::int64_t h = m / 60;
  if (h > 0) return QStringLiteral("%1h%2m").arg(h).arg(m - 60 * h);
  if (m < 1) return QStringLiteral("%1s").arg(s);
  return QStringLiteral("%1m%2s").arg(m).arg(s - 60 * m);
}

QString zoneOffsetText(int offsetSeconds) {
  // abs removes the sign, so it is taken from the argument below: -12600 is 210 minutes and gives
  // "-03:30".
  const int minutes = std::abs(offsetSeconds) / 60;
  return (offsetSeconds < 0 ? QStringLiteral("-") : QStringLiteral("+")) + twoDigits(minutes / 60) +
         QLatin1Char(':') + twoDigits(minutes % 60);
}

QString requestTimeText(const state::IsoDateTime& start, int currentOffsetSeconds) {
  // The local time of day from the seconds alone: no QDateTime per row.
  const std::int64_t us = start.microsecondsSinceEpoch();
  // Division truncates toward zero, so a time before 1970 with a fraction needs one second less:
  // -1 µs belongs to second -1, not 0.
  const std::int64_t local = us / 1'000'000 - (us % 1'000'000 < 0 ? 1 : 0) + currentOffsetSeconds;
  // The remainder of a negative number is negative; adding a day and reducing again brings it into
  // 0..86399, so second -1 becomes 86399, or 23:59:59.
  const int ofDay = static_cast<int>(((local % 86400) + 86400) % 86400);
  const int minutes = std::abs(currentOffsetSeconds) / 60;
  const int fields[5] = {ofDay / 3600, ofDay / 60 % 60, ofDay % 60, minutes / 60, minutes % 60};
  // Five fields of two digits and four separators make exactly 14 characters, as in
  // "09:05:07+02:00"; another field or separator needs a larger array and length.
  QChar out[14];
  const char16_t separators[4] = {u':', u':', currentOffsetSeconds < 0 ? u'-' : u'+', u':'};
  for (int i = 0, at = 0; i < 5; ++i) {
    out[at++] = QChar(u'0' + fields[i] / 10 % 10);
    out[at++] = QChar(u'0' + fields[i] % 10);
    if (i < 4) out[at++] = QChar(separators[i]);
  }
  return QString(out, 14);
}

QStringList shownChain(const ConnectionInfo& c) {
  QStringList out;
  // Prepending reverses the stored order: chains a, b are shown as b, a.
  for (const std::string& name : c.chains) out.prepend(q(name));
  return out;
}

// Builds the detail rows in display order. Start time, network type, upload and download are
// always present; the others appear only when their value is.
std::vector<DetailLine> connectionDetailLines(const ConnectionInfo& c, int currentOffsetSeconds) {
  const l10n::Messages m;
  const Metadata& md = c.metadata;
  std::vector<DetailLine> lines;
  const QDateTime local = localAt(c.start, currentOffsetSeconds);
  const QDate d = local.date();
  const QTime t = local.time();
  lines.push_back({m.startTime(), QStringLiteral("%1-%2-%3T%4:%5:%6")
                                          .arg(d.year())
                                          .arg(twoDigits(d.month()), twoDigits(d.day()), twoDigits(t.hour()),
                                               twoDigits(t.minute()), twoDigits(t.second())) +
                                      zoneOffsetText(currentOffsetSeconds)});
  QString process = q(md.process);
  // A uid of 0 counts as none. With a uid but no process name the row still appears, as "(1000)"
  // for example.
  if (md.uid != 0) process += QStringLiteral("(%1)").arg(static_cast<std::int64_t>(md.uid));
  process = process.trimmed();
  if (!process.isEmpty()) lines.push_back({m.process(), process});
  lines.push_back({m.networkType(), q(md.network)});
  if (!c.rule.empty()) lines.push_back({m.rule(), ruleText(c)});
  if (!md.host.empty()) lines.push_back({m.host(), q(md.host)});
  const auto endpoint = [](const std::string& ip, const std::string& port) {
    return port.empty() ? q(ip) : q(ip) + QLatin1Char(':') + q(port);
  };
  if (!md.sourceIP.empty()) lines.push_back({m.source(), endpoint(md.sourceIP, md.sourcePort)});
  if (!md.destinationIP.empty()) lines.push_back({m.destination(), endpoint(md.destinationIP, md.destinationPort)});
  lines.push_back({m.upload(), bytesText(c.upload)});
  lines.push_back({m.download(), bytesText(c.download)});
  if (!md.destinationGeoIP.empty()) {
    QStringList geo;
    for (const std::string& g : md.destinationGeoIP) geo << q(g);
    lines.push_back({QStringLiteral("GeoIP"), geo.join(QLatin1Char(' '))});
  }
  if (!md.destinationIPASN.empty()) lines.push_back({QStringLiteral("ASN"), q(md.destinationIPASN)});
  // The name is handed over with its length, so it does not have to end in a null character.
  if (md.dnsMode)
    lines.push_back({QStringLiteral("DNS Mode"), QString::fromLatin1(enums::enumName(*md.dnsMode).data(), static_cast<qsizetype>(enums::enumName(*md.dnsMode).size()))});
  if (!md.remoteDestination.empty()) lines.push_back({QStringLiteral("Remote Dest"), q(md.remoteDestination)});
  if (!c.chains.empty()) lines.push_back({m.chain(), shownChain(c).join(QStringLiteral(" → "))});
  return lines;
}

}  // namespace qirvo::screens
