#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app/state/values/iso_date_time.h"
#include "app/state/values/number.h"
#include "app/state/values/traffic.h"
#include "app/state/values/truncating_int.h"

namespace qirvo::state {
namespace {

using records::Json;

TEST(TrafficTest, JsonKeepsTheKindOfEachNumber) {
  const Traffic empty = Traffic::fromJson(Json::object());
  EXPECT_EQ(empty, (Traffic{0, 0}));
  EXPECT_EQ(empty.toJson().dump(), R"({"up":0,"down":0})");

  const Traffic mixed = Traffic::fromJson(Json::parse(R"({"up": 1.5, "down": 2, "extra": "x"})"));
  EXPECT_EQ(mixed.toJson().dump(), R"({"up":1.5,"down":2})");
  EXPECT_EQ(mixed.toString(), "Traffic(up: 1.5, down: 2)");
  EXPECT_EQ(Traffic::fromJson(Json::parse(R"({"up": 3.0, "down": null})")).toString(), "Traffic(up: 3.0, down: 0)");

  EXPECT_THROW(Traffic::fromJson(Json::parse(R"({"up": "1"})")), records::DecodeError);
}

TEST(TrafficTest, EqualityIsNumeric) {
  const Traffic whole{5, 0};
  const Traffic real{5.0, 0.0};
  EXPECT_EQ(whole, real);
  EXPECT_EQ(whole.hash(), real.hash());
  EXPECT_NE(whole, (Traffic{5.5, 0}));
}

TEST(TruncatingIntTest, AnyNumberTruncatesTowardZero) {
  struct Row {
    const char* json;
    std::optional<std::int64_t> expected;  // none: the read fails
  };
  const std::vector<Row> rows = {{"7890", 7890},   {"7890.9", 7890},  {"-3.7", -3},    {"1e3", 1000},
                                 {"\"7890\"", {}}, {"true", {}},       {"1e300", {}},   {"[]", {}},
                                 // just inside and just past each end of the 64-bit range
                                 {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                                 {"9223372036854775808", {}},
                                 {"9223372036854775808.0", {}},
                                 {"9223372036854774784.0", 9223372036854774784},
                                 {"-9223372036854775808.0", std::numeric_limits<std::int64_t>::min()},
                                 {"-9223372036854775808.9", std::numeric_limits<std::int64_t>::min()},
                                 {"-9223372036854777856.0", {}},
                                 {"-1e300", {}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    const Json j = Json::parse(row.json);
    if (row.expected)
      EXPECT_EQ(records::fromJson<TruncatingInt>(j), *row.expected);
    else
      EXPECT_THROW(records::fromJson<TruncatingInt>(j), records::DecodeError);
  }
}

TEST(NumberTest, RealsOutsideTheWholeRange) {
  const double twoTo63 = 9223372036854775808.0;
  struct Row {
    const char* what;
    double real;
    std::int64_t truncated;
    std::optional<std::int64_t> exact;
  };
  const std::vector<Row> rows = {
      {"2^63", twoTo63, std::numeric_limits<std::int64_t>::max(), {}},
      {"largest real below 2^63", std::nextafter(twoTo63, 0.0), 9223372036854774784, 9223372036854774784},
      {"-2^63", -twoTo63, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()},
      {"largest real below -2^63", std::nextafter(-twoTo63, -1e300), std::numeric_limits<std::int64_t>::min(), {}},
      {"1e300", 1e300, std::numeric_limits<std::int64_t>::max(), {}},
      {"-1e300", -1e300, std::numeric_limits<std::int64_t>::min(), {}},
      {"infinity", std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max(), {}},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), 0, {}},
      {"-2.5", -2.5, -2, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Number n(row.real);
    EXPECT_EQ(n.toInt(), row.truncated);
    EXPECT_EQ(n.exactInteger(), row.exact);
    if (row.exact) {
      EXPECT_EQ(n, Number(*row.exact));
      EXPECT_EQ(records::deepHash(n), records::deepHash(Number(*row.exact)));
    }
  }
}

TEST(IsoDateTimeTest, ParsesZonesAndMicroseconds) {
  struct Row {
    const char* text;
    std::int64_t us;  // since the epoch
    bool utc;
    const char* written;
  };
  const std::vector<Row> rows = {
      {"2024-05-01T08:30:00Z", 1714552200000000, true, "2024-05-01T08:30:00.000Z"},
      {"2024-05-01T16:30:00.123456789+08:00", 1714552200123456, true, "2024-05-01T08:30:00.123456Z"},
      {"2024-05-01 08:30:00.5z", 1714552200500000, true, "2024-05-01T08:30:00.500Z"},
      {"2024-05-01T03:00:00-0530", 1714552200000000, true, "2024-05-01T08:30:00.000Z"},
      {"2024-05-01T08:30Z", 1714552200000000, true, "2024-05-01T08:30:00.000Z"},
      {"1969-12-31T23:59:59.999999Z", -1, true, "1969-12-31T23:59:59.999999Z"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const auto t = IsoDateTime::parse(row.text);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->microsecondsSinceEpoch(), row.us);
    EXPECT_EQ(t->isUtc(), row.utc);
    EXPECT_EQ(t->toIso8601(), row.written);
  }
  for (const char* bad : {"", "yesterday", "2024-13-01", "2024-05-01T25:00:00", "2024-05-01T08:30:00+"})
    EXPECT_FALSE(IsoDateTime::parse(bad)) << bad;
}

TEST(IsoDateTimeTest, ATextWithoutZoneIsLocalWallTime) {
  const auto t = IsoDateTime::parse("2024-05-01T08:30:00.000250");
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->isUtc());
  EXPECT_EQ(t->toIso8601(), "2024-05-01T08:30:00.000250");
  EXPECT_EQ(t->toText(), "2024-05-01 08:30:00.000250");
  const QDateTime q = t->toQDateTime();
  EXPECT_EQ(q.timeSpec(), Qt::LocalTime);
  EXPECT_EQ(q.time(), QTime(8, 30));
  // The same instant in UTC is a different value.
  EXPECT_NE(*t, t->toUtc());
  EXPECT_EQ(t->toUtc().microsecondsSinceEpoch(), t->microsecondsSinceEpoch());
}

}  // namespace
}  // namespace qirvo::state
