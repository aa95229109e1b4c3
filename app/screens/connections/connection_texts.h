// What the connections viewer shows of a connection: the search, the orders,
// the pages of 100 rows and the texts of its rows and of its detail sheet.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/screens/models/connection_info.h"
#include "app/state/enums/other_enums.h"
#include "app/state/records/record.h"

namespace qirvo::screens {

// The speed of one connection between two polls, bytes per second.
struct ConnectionSpeed {
  std::int64_t upload = 0;
  std::int64_t download = 0;
  QIRVO_RECORD(ConnectionSpeed, upload, download)
};

using SpeedMap = std::unordered_map<std::string, ConnectionSpeed>;

// With an empty query every connection matches; otherwise the lower-cased query
// occurs in the host, the destination address, the process, the chain names
// joined without separator, the network or the rule.
bool matchesQuery(const ConnectionInfo& c, const std::string& query);
// The matching connections, newest start first (a stable order for equal starts).
template <class Range>
std::vector<const ConnectionInfo*> filterAndSortByStartRefs(const Range& all, const std::string& query);
std::vector<ConnectionInfo> filterAndSortByStart(const List<ConnectionInfo>& all, const std::string& query);
// The Active tab's second order over the base order.
void sortConnections(std::vector<const ConnectionInfo*>& rows, state::ConnectionSortType type, const SpeedMap& speeds);
void sortConnections(std::vector<ConnectionInfo>& rows, state::ConnectionSortType type, const SpeedMap& speeds);
void sortByStartNewestFirst(std::vector<const ConnectionInfo*>& rows);
// The matching connections in the Active tab's order (the second order over
// the base order) in one sort over keys read once.
std::vector<const ConnectionInfo*> filterAndSortActive(const List<ConnectionInfo>& all, const std::string& query,
                                                       state::ConnectionSortType type, const SpeedMap& speeds);

inline constexpr std::int64_t kConnectionsPageSize = 100;

// The page shown for a stored page number: clamped, never written back.
struct PageWindow {
  std::int64_t total = 0;
  std::int64_t pageCount = 0;
  std::int64_t page = 0;   // the clamped page
  std::int64_t first = 0;  // rows [first, end)
  std::int64_t end = 0;
  bool hasPrevious() const { return page >= 1; }
  bool hasNext() const { return page < pageCount - 1; }
};
PageWindow pageWindow(std::int64_t total, std::int64_t storedPage);
// "2 / 3 · 101–200 / 250".
QString pagerText(const PageWindow& w);

// "tcp://host/1.2.3.4:443"; the empty ones of host and address are left out.
QString connectionTitle(const ConnectionInfo& c);
// "↑1.2KB ↓35MB".
QString trafficText(const ConnectionInfo& c);
// "rule(payload)", "rule", or "" without a rule.
QString ruleText(const ConnectionInfo& c);
// The time since start: "1h2m", "45s", "2m5s".
QString ageText(const state::IsoDateTime& start, const QDateTime& now);
// A zone offset in seconds as "+08:00" / "-05:30".
QString zoneOffsetText(int offsetSeconds);
// The local time of start as "14:03:22+08:00", with the zone's current offset.
QString requestTimeText(const state::IsoDateTime& start, int currentOffsetSeconds);
// The chain as the screens show it: the core's order reversed.
QStringList shownChain(const ConnectionInfo& c);

struct DetailLine {
  QString label;
  QString value;
  bool operator==(const DetailLine&) const = default;
};
// The lines of the detail sheet, each only under its condition.
std::vector<DetailLine> connectionDetailLines(const ConnectionInfo& c, int currentOffsetSeconds);

template <class Range>
std::vector<const ConnectionInfo*> filterAndSortByStartRefs(const Range& all, const std::string& query) {
  std::vector<const ConnectionInfo*> rows;
  for (const ConnectionInfo& c : all)
    if (matchesQuery(c, query)) rows.push_back(&c);
  sortByStartNewestFirst(rows);
  return rows;
}

}  // namespace qirvo::screens
