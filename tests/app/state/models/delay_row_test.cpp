// A URL's delay row: it reads, compares, prints and maps like the map it
// stands for, and a result edits one shard while the rest stays shared.
#include "app/state/models/delay_row.h"

#include <gtest/gtest.h>

#include <set>

#include "app/state/models/runtime_app_state.h"

namespace qirvo::state {
namespace {

using Value = DelayRow::Value;

DelayRow bigRow(int n) {
  DelayRow::Builder b;
  for (int i = 0; i < n; ++i) b.set("P" + std::to_string(i), i);
  return std::move(b).build();
}

TEST(DelayRow, ReadsLikeAMapAndPrintsInInsertionOrder) {
  const DelayRow row{{"b", 120}, {"a", std::nullopt}, {"c", -1}, {"b", 5}};
  EXPECT_EQ(row.size(), 3u) << "a repeated name keeps its first value";
  EXPECT_EQ(*row.find("b"), Value(120));
  ASSERT_TRUE(row.contains("a")) << "a none value is an entry";
  EXPECT_EQ(*row.find("a"), std::nullopt);
  EXPECT_EQ(row.find("z"), nullptr);
  EXPECT_EQ(records::toText(row), "{b: 120, a: null, c: -1}");
  EXPECT_EQ(records::ValueTraits<DelayRow>::toJson(row).dump(), R"({"b":120,"a":null,"c":-1})");
  EXPECT_EQ(records::ValueTraits<DelayRow>::typeName(), "Map<String, int?>");

  const DelayRow back = records::ValueTraits<DelayRow>::fromJson(records::ValueTraits<DelayRow>::toJson(row));
  EXPECT_TRUE(records::deepEqual(back, row));
  EXPECT_EQ(records::toText(back), records::toText(row));
  EXPECT_THROW(records::ValueTraits<DelayRow>::fromJson(records::Json::array()), records::DecodeError);
  EXPECT_THROW(records::ValueTraits<DelayRow>::fromJson(records::Json{{"a", "fast"}}), records::DecodeError);

  const QVariantMap variant = records::ValueTraits<DelayRow>::toVariant(row).toMap();
  EXPECT_EQ(variant.size(), 3);
  EXPECT_EQ(variant.value("b").toLongLong(), 120);
  EXPECT_FALSE(variant.value("a").isValid());

  const DelayRow empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.begin(), empty.end());
  EXPECT_EQ(records::toText(empty), "{}");
}

TEST(DelayRow, EqualityAndHashFollowTheEntriesNotTheirOrderOrStorage) {
  const DelayRow ab{{"a", 1}, {"b", 2}};
  struct Case {
    const char* name;
    DelayRow other;
    bool equal;
  };
  const std::vector<Case> cases{
      {"the same entries the other way round", DelayRow{{"b", 2}, {"a", 1}}, true},
      {"one value differs", DelayRow{{"a", 1}, {"b", 3}}, false},
      {"none against a value", DelayRow{{"a", 1}, {"b", std::nullopt}}, false},
      {"another name of the same count", DelayRow{{"a", 1}, {"c", 2}}, false},
      {"one entry more", DelayRow{{"a", 1}, {"b", 2}, {"c", 3}}, false},
      {"one entry fewer", DelayRow{{"a", 1}}, false},
      {"empty", DelayRow{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(records::deepEqual(ab, c.other), c.equal);
    EXPECT_EQ(records::deepEqual(c.other, ab), c.equal);
    if (c.equal) {
      EXPECT_EQ(records::deepHash(ab), records::deepHash(c.other));
    }
  }
  EXPECT_TRUE(records::deepEqual(DelayRow{}, DelayRow::Builder().build()));

  // Rows of thousands built in opposite orders: every shard compared in full.
  DelayRow::Builder up, down;
  for (int i = 0; i < 3000; ++i) up.set("P" + std::to_string(i), i);
  for (int i = 2999; i >= 0; --i) down.set("P" + std::to_string(i), i);
  const DelayRow a = std::move(up).build(), b = std::move(down).build();
  EXPECT_EQ(DelayRow::sharedShards(a, b), 0u);
  EXPECT_TRUE(records::deepEqual(a, b));
  EXPECT_EQ(records::deepHash(a), records::deepHash(b));
  EXPECT_FALSE(records::deepEqual(a, b.with("P1500", 7)));
}

TEST(DelayRow, IterationVisitsEveryEntryOnceAcrossTheShards) {
  for (int n : {0, 1, 63, 64, 65, 5000}) {
    SCOPED_TRACE(n);
    const DelayRow row = bigRow(n);
    std::set<std::string> seen;
    std::size_t visits = 0;
    for (const auto& [name, value] : row) {
      ++visits;
      seen.insert(name);
      EXPECT_EQ(value, Value(std::stoi(name.substr(1))));
    }
    EXPECT_EQ(visits, static_cast<std::size_t>(n));
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(row.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(row.inOrder().size(), static_cast<std::size_t>(n));
    if (n > 0) {
      EXPECT_EQ(row.inOrder().back()->first, "P" + std::to_string(n - 1)) << "the last inserted prints last";
    }
  }
  std::set<std::size_t> shards;
  for (int i = 0; i < 5000; ++i) {
    const std::size_t s = DelayRow::shardOf("P" + std::to_string(i));
    ASSERT_LT(s, DelayRow::kShardCount);
    shards.insert(s);
  }
  EXPECT_EQ(shards.size(), DelayRow::kShardCount) << "names spread over every shard";
}

TEST(DelayRow, AnEditCopiesOneShardAndLeavesTheSourceAlone) {
  const DelayRow before = bigRow(5000);
  const DelayRow changed = before.with("P42", 9);
  EXPECT_EQ(DelayRow::sharedShards(before, changed), DelayRow::kShardCount - 1);
  EXPECT_EQ(*before.find("P42"), Value(42));
  EXPECT_EQ(*changed.find("P42"), Value(9));
  EXPECT_EQ(changed.size(), 5000u) << "a replaced value adds no entry";
  EXPECT_EQ(records::toText(changed).find("P42: 9"), records::toText(before).find("P42: 42"))
      << "a replaced value keeps its place";

  const DelayRow grown = before.with("new", std::nullopt);
  EXPECT_EQ(grown.size(), 5001u);
  EXPECT_EQ(before.size(), 5000u);
  EXPECT_EQ(grown.inOrder().back()->first, "new");

  // Many edits in one builder: each touched shard once, the source untouched.
  DelayRow::Builder b = before.toBuilder();
  for (int i = 0; i < 10; ++i) b.set("P" + std::to_string(i), -1);
  EXPECT_EQ(*b.find("P3"), Value(-1));
  const DelayRow batch = std::move(b).build();
  EXPECT_GE(DelayRow::sharedShards(before, batch), DelayRow::kShardCount - 10);
  EXPECT_EQ(*before.find("P3"), Value(3));

  EXPECT_TRUE(std::move(before.toBuilder()).build().sharesStorageWith(before)) << "an unedited builder copies nothing";
}

TEST(DelayRow, SetIfChangedSetsOnlyWhatTheRowDoesNotAlreadyRead) {
  const DelayRow before = bigRow(500);
  const DelayRow withNone = before.with("gone", std::nullopt);
  struct Case {
    const char* what;
    const DelayRow* row;
    std::string name;
    Value value;
    bool sets;
  };
  const std::vector<Case> cases{
      {"the same value", &before, "P42", 42, false},
      {"another value", &before, "P42", 7, true},
      {"none over a value: kept as an entry", &before, "P42", std::nullopt, true},
      {"a value over none", &withNone, "gone", 3, true},
      {"none over none", &withNone, "gone", std::nullopt, false},
      {"a new name with a value", &before, "new", 5, true},
      {"a new name with none: a missing entry reads as none", &before, "new", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string printed = records::toText(*c.row);
    DelayRow::Builder b = c.row->toBuilder();
    EXPECT_EQ(b.setIfChanged(c.name, c.value), c.sets);
    const DelayRow built = std::move(b).build();
    EXPECT_EQ(records::toText(*c.row), printed) << "the source row is untouched";
    if (!c.sets) {
      EXPECT_TRUE(built.sharesStorageWith(*c.row)) << "nothing set, nothing copied";
      continue;
    }
    ASSERT_TRUE(built.contains(c.name));
    EXPECT_EQ(*built.find(c.name), c.value);
    EXPECT_EQ(built.size(), c.row->size() + (c.row->contains(c.name) ? 0 : 1));
    EXPECT_EQ(DelayRow::sharedShards(*c.row, built), DelayRow::kShardCount - 1);
  }

  // A second edit of one name in the same builder changes its own copy.
  DelayRow::Builder b = before.toBuilder();
  EXPECT_TRUE(b.setIfChanged("P1", 100));
  EXPECT_FALSE(b.setIfChanged("P1", 100));
  EXPECT_TRUE(b.setIfChanged("P1", 101));
  const DelayRow twice = std::move(b).build();
  EXPECT_EQ(*twice.find("P1"), Value(101));
  EXPECT_EQ(twice.size(), before.size());
  EXPECT_EQ(*before.find("P1"), Value(1));
}

TEST(DelayRow, TheRuntimeStateTakesAResultWithoutCopyingTheRow) {
  ProviderContainer c({runtimeAppStateProvider.overrideWith([] {
    AppState seed;
    seed.delayMap = DelayMap{{"http://t", bigRow(5000)}};
    return std::make_shared<RuntimeAppState>(seed);
  })});
  auto n = c.readNotifier(runtimeAppStateProvider);
  const AppState before = c.read(runtimeAppStateProvider);
  n->setDelay({"P7", "http://t", 0});
  const AppState after = c.read(runtimeAppStateProvider);
  EXPECT_EQ(DelayRow::sharedShards(*before.delayMap.find("http://t"), *after.delayMap.find("http://t")),
            DelayRow::kShardCount - 1);
  EXPECT_FALSE(records::deepEqual(before, after));
  EXPECT_EQ(*after.delayMap.find("http://t")->find("P7"), Value(0));

  const std::uint64_t published = n->publishedCount();
  n->setDelay({"P7", "http://t", 0});  // equal: nothing
  EXPECT_EQ(n->publishedCount(), published);
}

}  // namespace
}  // namespace qirvo::state
