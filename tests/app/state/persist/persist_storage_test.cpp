#include "app/state/persist/persist_storage.h"

#include <gtest/gtest.h>

#include "app/state/async/fake_time.h"
#include "app/state/models/config.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/async_probe.h"

namespace qirvo::state {
namespace {

using qirvo::test::FakeSecureHost;
using qirvo::test::logged;
using qirvo::test::loggedCount;
using qirvo::test::spinUntil;
using qirvo::test::startProbe;

class PersistStorageTest : public ::testing::Test {
 protected:
  void SetUp() override { shell::viewerLogBuffer().clear(); }
  std::shared_ptr<PersistStorage> create() {
    auto s = PersistStorage::create(secure, time);
    EXPECT_TRUE(spinUntil([&] { return !host.calls.empty() && host.heldCount() == 0; }));  // the purge's readAll
    QCoreApplication::processEvents();
    host.calls.clear();
    return s;
  }
  platform::Messenger messenger;
  FakeSecureHost host{messenger};
  std::shared_ptr<SecureStorage> secure = std::make_shared<SecureStorage>(messenger);
  std::shared_ptr<async::FakeTime> time = std::make_shared<async::FakeTime>();  // 2024-01-01T00:00:00Z
};

TEST_F(PersistStorageTest, StorageKeyAndExactEnvelope) {
  EXPECT_EQ(PersistStorage::storageKey("config"), "qirvo_persist.config");
  EXPECT_EQ(PersistStorage::storageKey("qirvo_persist.config"), "qirvo_persist.config") << "never doubled";
  EXPECT_EQ(PersistStorage::encodeEntry("{\"a\":\"\u540d\"}"),
            "{\"value\":\"{\\\"a\\\":\\\"\u540d\\\"}\",\"destroyKey\":null,\"expireAt\":null}");

  auto storage = create();
  storage->markReadCompleted("config");
  QCoro::waitFor(storage->write("config", "{}"));
  EXPECT_EQ(host.store.at("qirvo_persist.config"), R"({"value":"{}","destroyKey":null,"expireAt":null})");
}

TEST_F(PersistStorageTest, DecodesTheFullAndThePlainForm) {
  struct Case {
    std::string text;
    std::optional<std::string> value;
    std::optional<std::string> destroyKey = std::nullopt;
    bool hasExpiry = false;
  };
  const std::vector<Case> cases = {
      {R"({"value":"v","destroyKey":"d","expireAt":"2024-01-02T00:00:00.000Z"})", "v", "d", true},
      {R"({"value":"v","destroyKey":null,"expireAt":null})", "v"},
      {R"({"value":"v"})", "v"},
      {R"({"value":"v","destroyKey":"d"})", "v"},  // not the full form: destroyKey ignored
      {R"({"value":"v","destroyKey":null,"expireAt":"next week"})", "v"},
      {R"({"value":"v","destroyKey":5,"expireAt":null})", "v"},
      {R"({"value":5})", std::nullopt},
      {R"(["value","v"])", std::nullopt},
      {"not json", std::nullopt},
      {R"({"other":"v"})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto e = PersistStorage::decodeEntry(c.text);
    ASSERT_EQ(e.has_value(), c.value.has_value()) << c.text;
    if (!e) continue;
    EXPECT_EQ(e->value, *c.value) << c.text;
    EXPECT_EQ(e->destroyKey, c.destroyKey) << c.text;
    EXPECT_EQ(e->expireAt.has_value(), c.hasExpiry) << c.text;
  }
  EXPECT_EQ(*PersistStorage::decodeEntry(R"({"value":"v","destroyKey":null,"expireAt":"2024-01-02T03:04:05.006Z"})")
                 ->expireAt,
            QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 6), Qt::UTC));
}

TEST_F(PersistStorageTest, WritesBeforeTheFirstReadAreHeldBack) {
  struct Case {
    std::optional<std::string> stored;
    bool heldWritten;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, true},
                                         {PersistStorage::encodeEntry("stored"), false},
                                         {std::string("garbage"), false}}) {
    host.store.clear();
    if (c.stored) host.store["qirvo_persist.k"] = *c.stored;
    shell::viewerLogBuffer().clear();
    auto storage = create();
    host.holdNext = 1;
    auto read = startProbe(storage->readEntry("k"));
    ASSERT_TRUE(spinUntil([&] { return host.heldCount() == 1; }));
    QCoro::waitFor(storage->write("k", "first"));
    QCoro::waitFor(storage->write("k", "latest"));
    EXPECT_EQ(loggedCount("[INFO] [PERSIST] write skipped for key qirvo_persist.k because read not completed yet."), 2u);
    EXPECT_EQ(host.methods(), std::vector<QString>{"read"}) << "nothing written while the read runs";
    host.releaseHeld();
    ASSERT_TRUE(spinUntil([&] { return read.done(); }));
    ASSERT_TRUE(spinUntil([&] { return !c.heldWritten || host.calls.size() == 2; }));
    QCoreApplication::processEvents();
    if (c.heldWritten) {
      EXPECT_EQ(read.value(), std::nullopt);
      EXPECT_EQ(host.methods(), (std::vector<QString>{"read", "write"})) << "written once";
      EXPECT_EQ(host.store.at("qirvo_persist.k"), PersistStorage::encodeEntry("latest"));
    } else {
      EXPECT_EQ(host.methods(), std::vector<QString>{"read"}) << "a stored value wins; the held write is dropped";
      EXPECT_EQ(host.store.at("qirvo_persist.k"), *c.stored);
    }
    // From now on writes go straight through.
    QCoro::waitFor(storage->write("k", "after"));
    EXPECT_EQ(host.store.at("qirvo_persist.k"), PersistStorage::encodeEntry("after"));
  }
}

TEST_F(PersistStorageTest, DeleteForgetsTheReadAndTheHeldWrite) {
  auto storage = create();
  QCoro::waitFor(storage->write("k", "held"));
  host.store["qirvo_persist.k"] = PersistStorage::encodeEntry("x");
  QCoro::waitFor(storage->remove("k"));
  EXPECT_FALSE(host.store.count("qirvo_persist.k"));
  EXPECT_EQ(QCoro::waitFor(storage->readEntry("k")), std::nullopt);
  QCoreApplication::processEvents();
  EXPECT_FALSE(host.store.count("qirvo_persist.k")) << "the dropped write did not come back";
  EXPECT_TRUE(storage->readCompleted("k"));
  QCoro::waitFor(storage->remove("k"));
  EXPECT_FALSE(storage->readCompleted("k"));
}

TEST_F(PersistStorageTest, PurgeDeletesOnlyExpiredPrefixedEntries) {
  const std::string past = R"({"value":"v","destroyKey":null,"expireAt":"2023-12-31T23:59:59.000Z"})";
  const std::string future = R"({"value":"v","destroyKey":null,"expireAt":"2024-01-01T00:00:01.000Z"})";
  const std::string notADate = R"({"value":"v","destroyKey":null,"expireAt":"soon"})";
  host.store = {{"qirvo_persist.old", past},     {"qirvo_persist.new", future}, {"qirvo_persist.odd", notADate},
                {"qirvo_persist.plain", "{}"},   {"site_code", past},           {"qirvo_persist.marked",
                R"({"value":"v","destroyKey":"x","expireAt":null})"}};
  auto storage = PersistStorage::create(secure, time);
  ASSERT_TRUE(spinUntil([&] { return !host.store.count("qirvo_persist.old"); }));
  QCoreApplication::processEvents();
  std::vector<std::string> left;
  for (const auto& [k, v] : host.store) left.push_back(k);
  EXPECT_EQ(left, (std::vector<std::string>{"qirvo_persist.marked", "qirvo_persist.new", "qirvo_persist.odd",
                                            "qirvo_persist.plain", "site_code"}));
}

TEST_F(PersistStorageTest, PurgeSwallowsFailures) {
  host.failNext["readAll"] = 1;
  auto storage = PersistStorage::create(secure, time);
  ASSERT_TRUE(spinUntil([&] { return !host.calls.empty(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(QCoro::waitFor(storage->readEntry("k")), std::nullopt);
}

TEST_F(PersistStorageTest, StoredJsonUnderPlainKeys) {
  EXPECT_TRUE(QCoro::waitFor(writeStoredJson(*secure, "installed_plugins", records::Json{{"b", 1}, {"a", {1, 2}}})));
  EXPECT_EQ(host.store.at("installed_plugins"), R"({"b":1,"a":[1,2]})");
  EXPECT_EQ(QCoro::waitFor(readStoredJson(*secure, "installed_plugins")), (records::Json{{"b", 1}, {"a", {1, 2}}}));
  EXPECT_EQ(QCoro::waitFor(readStoredJson(*secure, "absent")), std::nullopt);
  for (const char* text : {"[1,2]", "not json"}) {
    shell::viewerLogBuffer().clear();
    host.store["anti_lost_inputs"] = text;
    EXPECT_EQ(QCoro::waitFor(readStoredJson(*secure, "anti_lost_inputs")), std::nullopt) << text;
    EXPECT_EQ(loggedCount("[INFO] [STORAGE] 解析 JSON 失败: "), 1u) << text;
  }
  host.failNext["write"] = 1;
  EXPECT_FALSE(QCoro::waitFor(writeStoredJson(*secure, "k", records::Json::object())));
}

TEST_F(PersistStorageTest, AStoredTextThatFailsToParseNeverReachesTheLog) {
  // A damaged entry may hold a token: only the kind of error and its place are logged.
  struct Case {
    std::string text;
    std::string description;
  };
  const std::vector<Case> cases = {
      {R"({"token":"s3cr3t-TOKEN)", "JSON parse error (syntax error) at byte 23"},
      {R"({"token":"s3cr3t-TOKEN" x})", "JSON parse error (syntax error) at byte 25"},
      {R"({"token":)", "JSON parse error (syntax error) at byte 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    shell::viewerLogBuffer().clear();
    host.store["anti_lost_config"] = c.text;
    EXPECT_EQ(QCoro::waitFor(readStoredJson(*secure, "anti_lost_config")), std::nullopt);
    EXPECT_TRUE(logged("[INFO] [STORAGE] 解析 JSON 失败: " + c.description)) << testing::PrintToString(test::loggedLines());
    EXPECT_EQ(loggedCount("s3cr3t"), 0u);

    const StoredConfigRead config = readStoredConfig(c.text);
    EXPECT_TRUE(config.undecodable);
    EXPECT_EQ(config.error, c.description);
  }
}

}  // namespace
}  // namespace qirvo::state
