// The response-header store: canonical names, values in arrival order, the
// joined and sorted form the answers are written in.
#include "httplib/client/headers.h"
#include "httplib/client/http_client.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace corvel {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs joined(const ResponseHeaders& h) {
  Pairs out;
  h.forEachJoined([&](std::string_view n, std::string_view v) { out.emplace_back(n, v); });
  return out;
}

TEST(ResponseHeaderStore, NamesAreCanonicalValuesJoinInArrivalOrderNamesSort) {
  struct Case {
    Pairs lines;
    Pairs written;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{{"content-type", "text/plain"}}, {{"Content-Type", "text/plain"}}},
      // Repeated names in any spelling are one header; the order of the values is kept.
      {{{"x-multi", "b"}, {"Date", "d"}, {"X-MULTI", "a"}, {"x-Multi", ""}},
       {{"Date", "d"}, {"X-Multi", "b, a, "}}},
      // Byte order: upper-case letters sort before lower-case ones and '-'.
      {{{"b", "1"}, {"a-b", "2"}, {"A", "3"}, {"ab", "4"}}, {{"A", "3"}, {"A-B", "2"}, {"Ab", "4"}, {"B", "1"}}},
      // Bytes past ASCII sort after every ASCII one; an empty name first.
      {{{"\xc3\xa9", "1"}, {"zz", "2"}, {"", "3"}, {"~", "4"}}, {{"", "3"}, {"Zz", "2"}, {"~", "4"}, {"\xc3\xa9", "1"}}},
      // A name that is not a token stays as it came.
      {{{"x y", "1"}, {"x_y", "2"}}, {{"X_y", "2"}, {"x y", "1"}}},
  };
  for (const auto& c : cases) {
    ResponseHeaders h;
    for (const auto& [n, v] : c.lines) h.add(n, v);
    EXPECT_EQ(joined(h), c.written) << (c.lines.empty() ? "" : c.lines.front().first);
    EXPECT_EQ(h.empty(), c.lines.empty());
  }
}

TEST(ResponseHeaderStore, OrderHoldsForShortAndLongResponses) {
  // Both sides of the count where the store changes how it sorts, with names
  // repeated so that the arrival order of their values shows.
  for (const int lines : {0, 1, 2, 23, 24, 25, 26, 200}) {
    ResponseHeaders h;
    std::map<std::string, std::string> expected;
    for (int i = 0; i < lines; ++i) {
      const std::string name = "X-" + std::to_string((lines - i) % 7);
      const std::string value = std::to_string(i);
      h.add(name, value);
      auto [it, fresh] = expected.try_emplace(name, value);
      if (!fresh) it->second += ", " + value;
    }
    EXPECT_EQ(joined(h), Pairs(expected.begin(), expected.end())) << lines << " lines";
  }
}

TEST(ResponseHeaderStore, LookupEraseFoldAndClear) {
  ResponseHeaders h;
  EXPECT_FALSE(h.continueLast("nothing to continue"));
  EXPECT_TRUE(h.empty());
  h.add("location", "/a");
  h.add("Set-Cookie", "x=1");
  h.add("location", "/b");
  EXPECT_EQ(h.count("Location"), 2u);
  EXPECT_EQ(h.count("location"), 0u);  // asked by canonical name
  ASSERT_TRUE(h.first("Location"));
  EXPECT_EQ(*h.first("Location"), "/a");
  EXPECT_FALSE(h.first("Content-Length"));
  // A folded line continues the value of the line before it, whatever its name.
  ASSERT_TRUE(h.continueLast("c"));
  EXPECT_EQ(joined(h), (Pairs{{"Location", "/a, /b c"}, {"Set-Cookie", "x=1"}}));
  h.erase("Location");
  EXPECT_EQ(h.count("Location"), 0u);
  EXPECT_EQ(joined(h), (Pairs{{"Set-Cookie", "x=1"}}));
  // Enough text to outgrow the buffer the store starts with: values stay whole.
  const std::string big(2000, 'v');
  for (int i = 0; i < 40; ++i) h.add("X-" + std::to_string(i), big);
  EXPECT_EQ(*h.first("X-0"), big);
  EXPECT_EQ(*h.first("X-39"), big);
  EXPECT_EQ(*h.first("Set-Cookie"), "x=1");
  h.clear();
  EXPECT_TRUE(h.empty());
  EXPECT_TRUE(joined(h).empty());
  EXPECT_FALSE(h.continueLast("x"));
}

TEST(ResponseHeaderStore, WrittenIntoARecordAsTheValueWriterWritesThem) {
  // Headers that go out as they are, and each way one of them needs a look: an
  // escape in a name or value, text beyond ASCII, and one only in an erased line.
  const std::vector<Pairs> stores = {
      {},
      {{"Server", "nginx"}, {"date", "Sun, 27 Dec 2026 18:02:03 GMT"}, {"x-a", "1"}, {"X-A", "2"}},
      {{"X-Amp&", "v"}},
      {{"X-Q", "say \"hi\""}},
      {{"X-Tag", "<b>"}},
      {{"X-Utf8", "caf\xc3\xa9"}},
      {{"X-Bad", "\xff"}},
      {{"X-Ctl", std::string("a\x01b", 3)}},
  };
  for (const auto& lines : stores) {
    ResponseHeaders h;
    for (const auto& [n, v] : lines) h.add(n, v);
    std::string out;
    JsonWriter w(out);
    writeResponseHeaders(w, h);
    EXPECT_EQ(out, writeJson(responseHeadersJson(h))) << (lines.empty() ? "" : lines.front().first);
  }
  ResponseHeaders erased;
  erased.add("X-Gone", "<x>");
  erased.add("Date", "d");
  erased.erase("X-Gone");
  std::string out;
  JsonWriter w(out);
  writeResponseHeaders(w, erased);
  EXPECT_EQ(out, "{\"Date\":\"d\"}");
}

}  // namespace
}  // namespace corvel
