/*
 * Fixes the observable rules of records and of the value types they are built from. The tests
 * cover equality together with hashing, the sharing of collection storage between copies and
 * builders, the text form, JSON in both directions, and conversion to Qt variants. Many cases
 * start from the record made by base() and change one field through with(), which returns a
 * changed copy, so a failure points at the rule for that field. Expected strings are written out
 * in full, which makes field order and formatting part of what is checked.
 */
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "tests/app/state/records/test_records.h"

namespace qirvo::records::testing {
namespace {

// Gives the fields values that differ from their defaults, except maybeList, which stays absent so
// that a test can set it against an empty list. The collections are built anew on each call, so
// two results are equal by content and not because they share storage.
Sample base() {
  return Sample{.text = "hi",
                .real = 1.5,
                .flag = true,
                .mode = Mode::global,
                .opt = "x",
                .list = {1, 2, 3},
                .set = {"a", "b"},
                .map = {{"k1", "v1"}, {"k2", "v2"}},
                .data = Json::parse(R"({"n": 1, "list": [1, 2], "obj": {"a": true, "b": null}})"),
                .nested = Traffic{.up = 1, .down = 2},
                .maybeList = std::nullopt};
}

// One row of the table: what is done to each side before the comparison. An empty function means
// that the side stays as base() made it.
struct EqualityCase {
  const char* what;
  std::function<Sample(Sample)> left;
  std::function<Sample(Sample)> right;
  bool equal;
};

TEST(RecordEquality, FieldRules) {
  // Under plain floating-point comparison NaN differs from itself, and a record holding one would
  // then be unequal to its own copy. The table requires the opposite.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<EqualityCase> cases = {
      {"copy without changes", {}, {}, true},
      {"text differs", {}, [](Sample s) { return s.with(&Sample::text, std::string("ho")); }, false},
      {"0.0 equals -0.0", [](Sample s) { return s.with(&Sample::real, 0.0); },
       [](Sample s) { return s.with(&Sample::real, -0.0); }, true},
      {"NaN equals the same NaN", [=](Sample s) { return s.with(&Sample::real, nan); },
       [=](Sample s) { return s.with(&Sample::real, nan); }, true},
      {"reals differ", {}, [](Sample s) { return s.with(&Sample::real, 1.5000001); }, false},
      {"enum differs", {}, [](Sample s) { return s.with(&Sample::mode, Mode::direct); }, false},
      {"optional absent vs present", {}, [](Sample s) { return s.with(&Sample::opt, std::nullopt); }, false},
      {"list in another order", {}, [](Sample s) { return s.with(&Sample::list, List<std::int64_t>{3, 2, 1}); },
       false},
      {"list rebuilt with same items", {}, [](Sample s) { return s.with(&Sample::list, List<std::int64_t>{1, 2, 3}); },
       true},
      {"set in another order", {}, [](Sample s) { return s.with(&Sample::set, Set<std::string>{"b", "a"}); }, true},
      {"set with another member", {}, [](Sample s) { return s.with(&Sample::set, Set<std::string>{"a", "c"}); },
       false},
      {"map in another order", {},
       [](Sample s) { return s.with(&Sample::map, Map<std::string, std::string>{{"k2", "v2"}, {"k1", "v1"}}); }, true},
      {"map value differs", {},
       [](Sample s) { return s.with(&Sample::map, Map<std::string, std::string>{{"k1", "v1"}, {"k2", "v3"}}); },
       false},
      {"open value: 1 equals 1.0, keys in another order", {},
       [](Sample s) {
         // Both the key order and the number kind change here: 1 becomes 1.0 in n and inside the
         // list. Since the row is marked equal, the hash has to ignore both differences as well.
         return s.with(&Sample::data, OpenJson(Json::parse(R"({"obj": {"b": null, "a": true}, "list": [1.0, 2], "n": 1.0})")));
       },
       true},
      {"open value: array order matters", {},
       [](Sample s) {
         // Key order is free, but the order inside an array counts, so [2, 1] differs from [1, 2].
         return s.with(&Sample::data, OpenJson(Json::parse(R"({"n": 1, "list": [2, 1], "obj": {"a": true, "b": null}})")));
       },
       false},
      {"open value: an object with one more member", {},
       [](Sample s) {
         // The members of the base value are all found here with equal values. A comparison that
         // looked up just the left side's keys would call the two equal, so the sizes have to
         // count too.
         return s.with(&Sample::data,
                       OpenJson(Json::parse(R"({"n": 1, "list": [1, 2], "obj": {"a": true, "b": null, "c": 0}})")));
       },
       false},
      {"open value: 1 vs 1.5", {},
       [](Sample s) {
         return s.with(&Sample::data, OpenJson(Json::parse(R"({"n": 1.5, "list": [1, 2], "obj": {"a": true, "b": null}})")));
       },
       false},
      {"open value: list never equals map", [](Sample s) { return s.with(&Sample::data, OpenJson(Json::array())); },
       [](Sample s) { return s.with(&Sample::data, OpenJson(Json::object())); }, false},
      {"open value: empty list never equals null", [](Sample s) { return s.with(&Sample::data, OpenJson(Json::array())); },
       [](Sample s) { return s.with(&Sample::data, OpenJson()); }, false},
      {"nested record differs", {}, [](Sample s) { return s.with(&Sample::nested, Traffic{.up = 1, .down = 3}); },
       false},
      {"empty list is not an absent list",
       [](Sample s) { return s.with(&Sample::maybeList, List<std::int64_t>{}); }, {}, false},
  };
  for (const auto& c : cases) {
    // Calling an empty std::function would throw, so each side is tested before use.
    Sample a = c.left ? c.left(base()) : base();
    Sample b = c.right ? c.right(base()) : base();
    EXPECT_EQ(a == b, c.equal) << c.what << "\n  " << a.toString() << "\n  " << b.toString();
    // Run both ways because equality must be symmetric; a check that is incomplete in one
    // direction shows up in the other.
    EXPECT_EQ(b == a, c.equal) << c.what << " (reversed)";
    if (c.equal) {
      // Equal values must hash alike, for example 0.0 and -0.0, whose bit patterns differ. Nothing
      // is asked of the hashes of unequal values, since collisions are allowed.
      EXPECT_EQ(a.hash(), b.hash()) << c.what;
    }
  }
}

// A map whose order is part of its value: the same entries moved are unequal,
// where a plain map (above) takes them as equal.
TEST(RecordEquality, AKeptOrderMapCountsTheOrder) {
  using Kept = Map<std::string, std::string, MapOrder::kept>;
  using Traits = ValueTraits<Kept>;
  const Kept abc{{"a", "1"}, {"b", "2"}, {"c", "3"}};
  struct Case {
    const char* what;
    Kept other;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"rebuilt in the same order", Kept{{"a", "1"}, {"b", "2"}, {"c", "3"}}, true},
      {"the first moved last", Kept{{"b", "2"}, {"c", "3"}, {"a", "1"}}, false},
      {"two swapped", Kept{{"a", "1"}, {"c", "3"}, {"b", "2"}}, false},
      {"a value differs", Kept{{"a", "1"}, {"b", "2"}, {"c", "4"}}, false},
      {"one entry fewer", Kept{{"a", "1"}, {"b", "2"}}, false},
  };
  // The row with one entry fewer is a prefix of abc, so comparing entry by entry up to the shorter
  // length would wrongly accept it.
  for (const Case& c : cases) {
    EXPECT_EQ(Traits::equal(abc, c.other), c.equal) << c.what;
    EXPECT_EQ(Traits::equal(c.other, abc), c.equal) << c.what << " (reversed)";
    if (c.equal) EXPECT_EQ(Traits::hash(abc), Traits::hash(c.other)) << c.what;
  }
  // The conversion drops the order rule from the type. The next check goes from plain to kept and
  // back and still finds the same storage, so the order parameter affects comparison and not the
  // way entries are held.
  const Map<std::string, std::string> plain = abc;
  EXPECT_TRUE(plain.sharesStorageWith(Map<std::string, std::string>(Kept(plain)))) << "conversions share the storage";
  EXPECT_TRUE((ValueTraits<Map<std::string, std::string>>::equal(plain, Kept{{"c", "3"}, {"a", "1"}, {"b", "2"}})))
      << "a plain map ignores the order";
  EXPECT_EQ(Traits::toJson(Kept{{"b", "2"}, {"a", "1"}}).dump(), R"({"b":"2","a":"1"})") << "stored in its order";
}

TEST(RecordEquality, CopiesShareCollectionsAndStayEqual) {
  const Sample a = base();
  // Changes one field; the collections of b still point at the storage of a, which is why a copy
  // of a large record stays cheap.
  const Sample b = a.with(&Sample::flag, false);
  EXPECT_TRUE(a.list.sharesStorageWith(b.list));
  EXPECT_TRUE(a.map.sharesStorageWith(b.map));
  EXPECT_TRUE(a.data.sharesStorageWith(b.data));
  EXPECT_TRUE(a.flag) << "the source is left untouched";
  // An edit that does nothing must give an equal record.
  EXPECT_EQ(a, a.copyWith([](Sample&) {}));
  EXPECT_NE(a, b);
  // copyWith() hands the new copy to the function by reference, so several fields change in one
  // step. Fields it does not touch, such as real, carry over.
  const Sample c = a.copyWith([](Sample& s) {
    s.text = "changed";
    s.flag = false;
  });
  EXPECT_EQ(c.text, "changed");
  EXPECT_EQ(c.real, a.real);
}

TEST(RecordCollections, BuildersCopyOnceAndHandTheirStorageOn) {
  const List<std::int64_t> list{1, 2, 3};
  auto lb = list.toBuilder();
  // A builder taken from a list copies nothing until the first edit. build() is called on a moved
  // builder, because it gives the storage away and the builder is finished afterwards.
  EXPECT_TRUE(std::move(lb).build().sharesStorageWith(list)) << "no edit: the same storage";
  auto edited = list.toBuilder();
  // push_back gives {1, 2, 3, 4}, then set(0, 9) replaces the first item: {9, 2, 3, 4}. The first
  // edit has to detach from the shared storage, or list would change along with it.
  edited.push_back(4).set(0, 9);
  EXPECT_EQ(edited.size(), 4u);
  EXPECT_EQ(edited[0], 9);
  const List<std::int64_t> longer = std::move(edited).build();
  EXPECT_TRUE(deepEqual(longer, List<std::int64_t>{9, 2, 3, 4}));
  EXPECT_TRUE(deepEqual(list, List<std::int64_t>{1, 2, 3})) << "the source is untouched";

  const Map<std::string, std::string> map{{"k1", "v1"}, {"k2", "v2"}};
  auto mb = map.toBuilder();
  // k3 is added, k1 is overwritten, k2 goes, and erasing a missing key does nothing. That leaves
  // k1 = w1 and k3 = v3; the expected map below lists them the other way round, which a plain map
  // ignores.
  mb.set("k3", "v3").set("k1", "w1").erase("k2").erase("absent");
  EXPECT_EQ(*mb.find("k1"), "w1");
  EXPECT_FALSE(mb.contains("k2"));
  const Map<std::string, std::string> changed = std::move(mb).build();
  EXPECT_TRUE(deepEqual(changed, Map<std::string, std::string>{{"k3", "v3"}, {"k1", "w1"}}));
  EXPECT_EQ(*map.find("k2"), "v2");
  EXPECT_TRUE(std::move(Map<std::string, std::string>::Builder(map).erase("absent")).build().sharesStorageWith(map))
      << "erasing what is not there is no edit";

  const Set<std::string> set{"a"};
  auto sb = set.toBuilder();
  // Inserting a again must not store it twice: a single erase then leaves {b}.
  sb.insert("b").insert("a").erase("a");
  const Set<std::string> other = std::move(sb).build();
  EXPECT_TRUE(deepEqual(other, Set<std::string>{"b"}));
  EXPECT_TRUE(set.contains("a"));
  // A builder that starts without a source, and gets no edits, gives an empty map.
  EXPECT_TRUE(std::move(Map<std::string, std::int64_t>::Builder()).build().empty());
}

TEST(RecordEquality, FieldOrderAndTypeTakePartInTheHash) {
  // The same two numbers swapped between fields. A hash that merely added up the field hashes
  // would give both records the same result.
  EXPECT_NE(Traffic({.up = 1, .down = 2}).hash(), Traffic({.up = 2, .down = 1}).hash());
  // Same field values, different payload types: different records.
  ApiResponse<std::int64_t> number{.success = true, .code = 0, .msg = "", .data = 0};
  // The payload is zero in both records, so the difference has to come from the payload type,
  // which the text form also shows.
  ApiResponse<double> real{.success = true, .code = 0, .msg = "", .data = 0};
  EXPECT_NE(number.hash(), real.hash());
  EXPECT_NE(number.toString(), real.toString());
}

TEST(RecordEquality, IdentityFieldsCompareByObject) {
  // Identity and Callback compare by the object they refer to, not by contents. Copying a record
  // copies the reference, so the copy stays equal and hashes the same.
  auto ring = Identity<std::vector<int>>::make(std::vector<int>{1, 2});
  Callback<int(int)> twice = [](int x) { return 2 * x; };
  Holder a{.ring = ring, .transform = twice};
  Holder copy = a;
  EXPECT_EQ(a, copy);
  EXPECT_EQ(a.hash(), copy.hash());
  EXPECT_NE(a, a.with(&Holder::ring, Identity<std::vector<int>>::make(std::vector<int>{1, 2})))
      << "a new object with the same contents is a change";
  // The new function computes the same result as twice, but it is a separate object and therefore
  // counts as a change.
  EXPECT_NE(a, a.with(&Holder::transform, Callback<int(int)>([](int x) { return 2 * x; })));
  EXPECT_EQ(copy.transform(21), 42);
  // The text gives a fixed word in place of contents or an address, so it is the same from run to
  // run. An unset field reads as null.
  EXPECT_EQ(a.toString(), "Holder(ring: Instance, transform: Closure)");
  EXPECT_EQ(Holder{}.toString(), "Holder(ring: null, transform: null)");
}

TEST(RecordText, RealLayout) {
  // The rows sit on both sides of the two switches to exponent form: 0.000001 is written plainly
  // but 1.5e-7 is not, and 1e20 is written plainly but 1e21 is not. A whole value keeps its ".0",
  // even before an exponent.
  const std::vector<std::pair<double, const char*>> cases = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {100.0, "100.0"},
      {123456.789, "123456.789"},
      {0.000001, "0.000001"},
      {1.5e-7, "1.5e-7"},
      {1e20, "100000000000000000000.0"},
      {1e21, "1.0e+21"},
      {-1.25e300, "-1.25e+300"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(realText(value), text);
    // NaN has to be left out because it is unequal to itself in this comparison. For the finite
    // rows, reading the text back must give the very same double, so no digits may be lost. The
    // sign of -0.0 is covered by the text check alone, as -0.0 == 0.0.
    if (std::isfinite(value)) {
      EXPECT_EQ(std::stod(realText(value)), value) << text << " reads back";
    }
  }
}

TEST(RecordText, FieldsInOrderWithValueForms) {
  EXPECT_EQ(Traffic({.up = 1, .down = 2}).toString(), "Traffic(up: 1, down: 2)");
  EXPECT_EQ(base().toString(),
            "Sample(text: hi, real: 1.5, flag: true, mode: Mode.global, opt: x, list: [1, 2, 3], set: {a, b}, "
            "map: {k1: v1, k2: v2}, data: {n: 1, list: [1, 2], obj: {a: true, b: null}}, "
            "nested: Traffic(up: 1, down: 2), maybeList: null)");
  // In the default record an empty collection and an absent one read differently: list is [] while
  // maybeList is null.
  EXPECT_EQ(Sample{}.toString(),
            "Sample(text: , real: 0.0, flag: false, mode: Mode.rule, opt: null, list: [], set: {}, map: {}, "
            "data: null, nested: null, maybeList: null)");
  ApiResponse<Traffic> response{.success = true, .code = 0, .msg = "ok", .data = {.up = 3, .down = 4}};
  EXPECT_EQ(response.toString(), "ApiResponse<Traffic>(success: true, code: 0, msg: ok, data: Traffic(up: 3, down: 4))");
  // The type name is built recursively, so a list inside the response shows its own element type.
  EXPECT_EQ(typeName<ApiResponse<List<Traffic>>>(), "ApiResponse<List<Traffic>>");
  // The token was set to a real text just before, yet it appears as ***. The other fields keep
  // their normal form, so a printed record does not reveal this one.
  EXPECT_EQ(Options{}.with(&Options::appToken, std::string("secret")).toString(),
            "Options(type: UpdateActionType.openUrl, appToken: ***, sortType: ProxiesSortType.none, port: 7890, "
            "cache: unsaved, traffic: Traffic(up: 0, down: 0))");
  QDateTime t(QDate(2024, 5, 1), QTime(8, 30, 0, 5), Qt::UTC);
  // The milliseconds are padded to three digits, so 5 becomes .005, and the trailing Z marks UTC.
  EXPECT_EQ(toText(t), "2024-05-01 08:30:00.005Z");
  EXPECT_EQ(toText(std::make_pair(std::string("GLOBAL"), std::string("node"))), "(GLOBAL, node)");
}

TEST(RecordJson, WritesEveryFieldInOrderAndReadsBack) {
  const Sample s = base();
  const Json j = s.toJson();
  EXPECT_EQ(j.dump(),
            R"({"text":"hi","real":1.5,"flag":true,"mode":"global","opt":"x","list":[1,2,3],"set":["a","b"],)"
            R"("map":{"k1":"v1","k2":"v2"},"data":{"n":1,"list":[1,2],"obj":{"a":true,"b":null}},)"
            R"("nested":{"up":1,"down":2},"maybeList":null})");
  // Reading back must restore an equal record, including maybeList, which was written as null and
  // comes back absent.
  EXPECT_EQ(Sample::fromJson(j), s);

  // Picks values whose JSON form differs from the C++ name: apkDirect is written as APK_DIRECT and
  // appToken under the key app_token. The field cache is left out of the output altogether.
  Options o{.type = UpdateActionType::apkDirect, .appToken = "t", .sortType = ProxiesSortType::delay, .port = 1,
            .cache = "kept in memory", .traffic = {}};
  const Json oj = o.toJson();
  EXPECT_EQ(oj.dump(),
            R"({"type":"APK_DIRECT","app_token":"t","sortType":"delay","port":1,"traffic":{"up":0,"down":0}})");
  // Since cache was not written, it comes back with its default, "unsaved", and the original has
  // to be given that value before the two can match.
  EXPECT_EQ(Options::fromJson(oj), o.with(&Options::cache, std::string("unsaved")));
}

TEST(RecordJson, AbsentAndNullGiveDefaults) {
  const Sample fromEmpty = Sample::fromJson(Json::object());
  EXPECT_EQ(fromEmpty, Sample{});
  // A null counts as a missing key, also for fields that are not optional, such as the text, the
  // enum and the list.
  const Sample fromNulls = Sample::fromJson(Json::parse(R"({"text": null, "mode": null, "list": null, "nested": null})"));
  EXPECT_EQ(fromNulls, Sample{});
  // sortType has to be given, because Options refuses an object without it. The missing port and
  // the null token fall back to their defaults.
  const Options o = Options::fromJson(Json::parse(R"({"sortType": "name", "app_token": null})"));
  EXPECT_EQ(o.port, 7890);
  EXPECT_EQ(o.sortType, ProxiesSortType::name);
  EXPECT_EQ(fromJson<std::int64_t>(Json(3.0)), 3) << "a whole value written as a real";
}

// The range is checked on the real before it is converted: a conversion of a
// real beyond the 64-bit range is undefined (the sanitizer build traps it).
TEST(RecordJson, WholeNumbersAtTheEdgesOfTheRange) {
  // 2^63 is one more than the largest 64-bit integer. That integer has no exact double and rounds
  // up to 2^63, so the upper bound must be tested as "below 2^63"; comparing with the converted
  // maximum would let 2^63 itself through.
  const double twoTo63 = 9223372036854775808.0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* what;
    Json json;
    std::optional<std::int64_t> wide;   // as a 64-bit field; none: rejected
    std::optional<std::int32_t> narrow;  // as a 32-bit field
  };
  // Near 2^63 the doubles just below are 1024 apart, so the largest one that fits is
  // 9223372036854775808 - 1024 = 9223372036854774784. The lower end differs: -2^63 is itself a
  // valid integer and is accepted, and the next double below it is not.
  const std::vector<Row> rows = {
      {"largest integer", Json::parse("9223372036854775807"), std::numeric_limits<std::int64_t>::max(), {}},
      {"one past the largest integer", Json::parse("9223372036854775808"), {}, {}},
      {"smallest integer", Json::parse("-9223372036854775808"), std::numeric_limits<std::int64_t>::min(), {}},
      {"2^63 as a real", Json(twoTo63), {}, {}},
      {"largest real below 2^63", Json(std::nextafter(twoTo63, 0.0)), 9223372036854774784, {}},
      {"-2^63 as a real", Json(-twoTo63), std::numeric_limits<std::int64_t>::min(), {}},
      {"largest real below -2^63", Json(std::nextafter(-twoTo63, -inf)), {}, {}},
      {"1e300", Json::parse("1e300"), {}, {}},
      {"-1e300", Json::parse("-1e300"), {}, {}},
      {"NaN", Json(nan), {}, {}},
      {"infinity", Json(inf), {}, {}},
      {"-infinity", Json(-inf), {}, {}},
      {"a whole real", Json(3.0), 3, 3},
      {"a fraction", Json(3.5), {}, {}},
      {"largest 32-bit value as a real", Json(2147483647.0), 2147483647, 2147483647},
      {"one past it", Json(2147483648.0), 2147483648, {}},
      {"smallest 32-bit value", Json(-2147483648.0), -2147483648LL, std::numeric_limits<std::int32_t>::min()},
      {"one below it", Json::parse("-2147483649"), -2147483649LL, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Both widths are checked on each row because a value can fit one and not the other:
    // 2147483648 decodes as 64-bit and is rejected as 32-bit. A rejection must be a DecodeError,
    // not a wrapped number.
    if (row.wide)
      EXPECT_EQ(fromJson<std::int64_t>(row.json), *row.wide);
    else
      EXPECT_THROW(fromJson<std::int64_t>(row.json), DecodeError);
    if (row.narrow)
      EXPECT_EQ(fromJson<std::int32_t>(row.json), *row.narrow);
    else
      EXPECT_THROW(fromJson<std::int32_t>(row.json), DecodeError);
  }
}

TEST(RecordJson, DecodingAnRvalueTakesOpenValuesWithoutCopying) {
  // Long enough to live on the heap. A short text may be stored inside the string object itself,
  // and then its address would change even when it is moved.
  const std::string payload(4096, 'x');
  Json j = Json::parse(R"({"text": "t", "list": [1, 2], "data": {"big": ""}, "maybeList": [3]})");
  j["data"]["big"] = payload;
  // Taken before the decode, since j is given away there. Finding the same address afterwards
  // shows that the buffer itself was handed over.
  const char* where = j["data"]["big"].get_ref<const std::string&>().data();
  const Sample moved = Sample::fromJson(std::move(j));
  EXPECT_EQ(moved.data->at("big").get_ref<const std::string&>().data(), where) << "the text was moved, not copied";
  EXPECT_EQ(moved.text, "t");
  EXPECT_TRUE(deepEqual(*moved.maybeList, List<std::int64_t>{3}));

  Json k = Json::parse(R"({"big": ""})");
  k["big"] = payload;
  const char* at = k["big"].get_ref<const std::string&>().data();
  // The same rule holds when the open value is the whole document and not a field of a record.
  const OpenJson open = fromJson<OpenJson>(std::move(k));
  EXPECT_EQ(open->at("big").get_ref<const std::string&>().data(), at);

  // A read from a kept value copies and leaves it as it was.
  Json kept = Json::parse(R"({"data": {"a": 1}})");
  // kept is passed as an lvalue, so the caller still owns it; moving parts out of it here would
  // leave holes in its text below.
  const Sample copied = Sample::fromJson(kept);
  EXPECT_EQ(kept.dump(), R"({"data":{"a":1}})");
  EXPECT_EQ(copied.data->dump(), R"({"a":1})");
}

TEST(RecordJson, BadValues) {
  struct Case {
    const char* json;
    const char* errorPart;  // empty: decodes
  };
  // The fields differ in strictness. sortType is required and an unknown name is an error that
  // lists the accepted ones; a token or traffic of the wrong kind is an error too. An unknown type
  // or an unreadable port falls back to its default instead. Errors inside a nested record carry
  // the path, as in "Options.traffic: Traffic.up".
  const std::vector<Case> cases = {
      {R"({"sortType": "size"})", R"(Options.sortType: rejected ProxiesSortType entry "size"; accepted: "none", "delay", "name")"},
      {R"({})", R"(Options.sortType: missing required key "sortType"; accepted: "none", "delay", "name")"},
      {R"({"sortType": null})", "missing required key"},
      {R"({"sortType": "none", "app_token": 5})", "Options.appToken: expected a text, got number 5"},
      {R"({"sortType": "none", "traffic": {"up": "1"}})", "Options.traffic: Traffic.up: expected a whole number"},
      {R"({"sortType": "none", "traffic": []})", "Options.traffic: Traffic: expected an object, got array"},
      {R"({"sortType": "none", "type": "SOMETHING"})", ""},
      {R"({"sortType": "none", "type": 12})", ""},
      {R"({"sortType": "none", "port": "x"})", ""},
  };
  for (const auto& c : cases) {
    const Json j = Json::parse(c.json);
    // The rows that decode hold a bad type or port, or leave them out, so both fields must end up
    // at their defaults.
    if (*c.errorPart == 0) {
      Options o;
      EXPECT_NO_THROW(o = Options::fromJson(j)) << c.json;
      EXPECT_EQ(o.type, UpdateActionType::openUrl) << c.json;
      EXPECT_EQ(o.port, 7890) << c.json;
      continue;
    }
    // Caught by hand because the message is examined as well. It is searched for the expected
    // part, so a row may give just a fragment.
    try {
      Options::fromJson(j);
      ADD_FAILURE() << c.json << " decoded";
    } catch (const DecodeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.errorPart), std::string::npos) << c.json << " -> " << e.what();
    }
  }
  // No conversion between kinds is attempted: a text among numbers, 1 for a flag, "1.0" for a real
  // and an array for a record are each refused.
  EXPECT_THROW(Sample::fromJson(Json::parse(R"({"list": [1, "2"]})")), DecodeError);
  EXPECT_THROW(Sample::fromJson(Json::parse(R"({"flag": 1})")), DecodeError);
  EXPECT_THROW(Sample::fromJson(Json::parse(R"({"real": "1.0"})")), DecodeError);
  EXPECT_THROW(Sample::fromJson(Json::array()), DecodeError);
}

TEST(RecordQml, VariantMapWithFieldNames) {
  // Here nested records turn into plain maps keyed by field name, open values are converted at
  // depth, and the enum is given as its name. An absent optional gives an invalid variant.
  const QVariantMap m = base().toVariant();
  EXPECT_EQ(m.value("text").toString(), "hi");
  EXPECT_EQ(m.value("mode").toString(), "global");
  EXPECT_EQ(m.value("list").toList().size(), 3);
  EXPECT_EQ(m.value("map").toMap().value("k2").toString(), "v2");
  EXPECT_EQ(m.value("nested").toMap().value("down").toLongLong(), 2);
  EXPECT_EQ(m.value("data").toMap().value("obj").toMap().value("a").toBool(), true);
  EXPECT_FALSE(m.value("maybeList").isValid());
}

}  // namespace
}  // namespace qirvo::records::testing
