#include "app/state/values/iso_date_time.h"

#include <QRegularExpression>
#include <cstdio>

namespace qirvo::state {
namespace {

constexpr std::int64_t kUsPerSecond = 1'000'000;
constexpr std::int64_t kUsPerMs = 1'000;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = floorDiv(y, 400);
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

const QRegularExpression& isoPattern() {
  static const QRegularExpression re(QStringLiteral(
      R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
  return re;
}

}  // namespace

IsoDateTime IsoDateTime::fromQDateTime(const QDateTime& t) {
  return IsoDateTime(t.toMSecsSinceEpoch() * kUsPerMs, t.timeSpec() == Qt::UTC);
}

IsoDateTime IsoDateTime::nowLocal() { return fromQDateTime(QDateTime::currentDateTime()); }

std::optional<IsoDateTime> IsoDateTime::parse(std::string_view text) {
  const auto m = isoPattern().match(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  if (!m.hasMatch()) return std::nullopt;
  auto num = [&](int group) { return m.captured(group).isEmpty() ? 0LL : m.captured(group).toLongLong(); };
  const std::int64_t year = num(1);
  const std::int64_t month = num(2), day = num(3), hour = num(4), minute = num(5), second = num(6);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 || second > 59) return std::nullopt;
  std::int64_t fraction = 0;
  if (const QString f = m.captured(7); !f.isEmpty()) fraction = f.left(6).leftJustified(6, QLatin1Char('0')).toLongLong();

  // Wall-clock microseconds as if the text were UTC; days past the month's
  // end roll over as they would in a calendar sum.
  const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), 1) + (day - 1);
  std::int64_t us = ((days * 24 + hour) * 60 + minute) * 60 * kUsPerSecond + second * kUsPerSecond + fraction;

  if (m.capturedLength(8) == 0) {
    // No zone: the machine's local time.
    const std::int64_t ms = floorDiv(us, kUsPerMs);
    const QDateTime wall = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    const QDateTime local(wall.date(), wall.time(), Qt::LocalTime);
    if (!local.isValid()) return std::nullopt;
    return IsoDateTime(local.toMSecsSinceEpoch() * kUsPerMs + (us - ms * kUsPerMs), false);
  }
  if (!m.captured(9).isEmpty()) {
    const std::int64_t offsetMinutes = num(10) * 60 + num(11);
    us -= (m.captured(9) == QLatin1String("-") ? -offsetMinutes : offsetMinutes) * 60 * kUsPerSecond;
  }
  return IsoDateTime(us, true);
}

QDateTime IsoDateTime::toQDateTime() const {
  return QDateTime::fromMSecsSinceEpoch(floorDiv(us_, kUsPerMs), utc_ ? Qt::UTC : Qt::LocalTime);
}

std::string IsoDateTime::format(char separator) const {
  const std::int64_t ms = floorDiv(us_, kUsPerMs);
  const int micros = static_cast<int>(us_ - ms * kUsPerMs);
  const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, utc_ ? Qt::UTC : Qt::LocalTime);
  const QDate d = t.date();
  const QTime tm = t.time();
  char buf[64];
  const int y = d.year();
  if (y >= 0 && y <= 9999)
    std::snprintf(buf, sizeof buf, "%04d", y);
  else
    std::snprintf(buf, sizeof buf, "%c%06d", y < 0 ? '-' : '+', y < 0 ? -y : y);
  std::string out = buf;
  std::snprintf(buf, sizeof buf, "-%02d-%02d%c%02d:%02d:%02d.%03d", d.month(), d.day(), separator, tm.hour(),
                tm.minute(), tm.second(), tm.msec());
  out += buf;
  if (micros != 0) {
    std::snprintf(buf, sizeof buf, "%03d", micros);
    out += buf;
  }
  if (utc_) out += 'Z';
  return out;
}

std::string IsoDateTime::toIso8601() const { return format('T'); }
std::string IsoDateTime::toText() const { return format(' '); }

}  // namespace qirvo::state

namespace qirvo::records {

state::IsoDateTime ValueTraits<state::IsoDateTime>::fromJson(const Json& j) {
  if (!j.is_string()) wrongType("an ISO 8601 date and time", j);
  if (auto t = state::IsoDateTime::parse(j.get_ref<const std::string&>())) return *t;
  wrongType("an ISO 8601 date and time", j);
}

}  // namespace qirvo::records
