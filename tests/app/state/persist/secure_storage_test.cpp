#include "app/state/persist/secure_storage.h"

#include <gtest/gtest.h>

#include "app/state/async/fake_time.h"
#include "app/state/persist/persist_providers.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/async_probe.h"

namespace qirvo::state {
namespace {

using qirvo::test::FakeSecureHost;
using qirvo::test::logged;
using qirvo::test::loggedCount;
using qirvo::test::spinUntil;
using qirvo::test::startProbe;

class SecureStorageTest : public ::testing::Test {
 protected:
  bool logCleared = (shell::viewerLogBuffer().clear(), true);  // before the members below log
  platform::Messenger messenger;
  FakeSecureHost host{messenger};
  std::shared_ptr<SecureStorage> storage = createSecureStorage(messenger);
};

TEST_F(SecureStorageTest, OperationsRunOneAtATimeAndAFailureReleasesTheNext) {
  host.holdNext = 1;
  host.failNext["write"] = 1;
  auto first = startProbe(storage->write("k", "v1"));
  SecureStorage other(messenger);  // a second client shares the queue
  auto second = startProbe(other.read("k"));
  auto third = startProbe(storage->write("k", "v2"));
  ASSERT_TRUE(spinUntil([&] { return host.heldCount() == 1; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(host.calls.size(), 1u) << "nothing else reaches the host while one call is outstanding";
  host.releaseHeld();
  ASSERT_TRUE(spinUntil([&] { return third.done(); }));
  EXPECT_FALSE(first.value()) << "the failed write reports false";
  EXPECT_EQ(second.value(), std::nullopt);
  EXPECT_TRUE(third.value());
  EXPECT_EQ(host.methods(), (std::vector<QString>{"write", "read", "write"}));
  EXPECT_EQ(host.store.at("k"), "v2");
  EXPECT_TRUE(logged("[WARNING] [STORAGE] write(k) 失败: ChannelError(MAC_ENCRYPTED_SECURE_STORAGE, boom, null)"));
}

TEST_F(SecureStorageTest, WritesOfOneKeyQueuedBehindEachOtherBecomeOneHostWrite) {
  host.holdNext = 1;
  auto first = startProbe(storage->write("k", "v1"));
  ASSERT_TRUE(spinUntil([&] { return host.heldCount() == 1; }));
  auto second = startProbe(storage->write("k", "v2"));
  SecureStorage other(messenger);
  auto third = startProbe(other.write("k", "v3"));  // any client on the messenger joins
  auto elsewhere = startProbe(storage->write("j", "w"));
  host.releaseHeld();
  ASSERT_TRUE(spinUntil([&] { return elsewhere.done(); }));
  ASSERT_TRUE(third.done() && second.done() && first.done());
  EXPECT_TRUE(first.value() && second.value() && third.value() && elsewhere.value());
  EXPECT_EQ(host.methods(), (std::vector<QString>{"write", "write", "write"}));
  EXPECT_EQ(host.calls[1].arguments.value("value"), "v3") << "the last value wins";
  EXPECT_EQ(host.store.at("k"), "v3");

  // Something queued in between keeps its place: nothing is moved across it.
  host.calls.clear();
  host.holdNext = 1;
  auto a = startProbe(storage->write("k", "a"));
  ASSERT_TRUE(spinUntil([&] { return host.heldCount() == 1; }));
  auto b = startProbe(storage->write("k", "b"));
  auto read = startProbe(storage->read("k"));
  auto c = startProbe(storage->write("k", "c"));
  host.releaseHeld();
  ASSERT_TRUE(spinUntil([&] { return c.done(); }));
  EXPECT_EQ(read.value(), "b");
  EXPECT_EQ(host.methods(), (std::vector<QString>{"write", "write", "read", "write"}));

  // A failed joined write fails every caller that joined it, each logging its own line.
  shell::viewerLogBuffer().clear();
  host.calls.clear();
  host.holdNext = 1;
  auto held = startProbe(storage->write("x", "0"));
  ASSERT_TRUE(spinUntil([&] { return host.heldCount() == 1; }));
  auto f1 = startProbe(storage->write("k", "1"));
  auto f2 = startProbe(storage->write("k", "2"));
  host.releaseHeld();
  host.failNext["write"] = 1;  // the next write to arrive: the joined one
  ASSERT_TRUE(spinUntil([&] { return f2.done(); }));
  EXPECT_TRUE(held.value());
  EXPECT_FALSE(f1.value());
  EXPECT_FALSE(f2.value());
  EXPECT_EQ(host.methods(), (std::vector<QString>{"write", "write"}));
  EXPECT_EQ(loggedCount("[WARNING] [STORAGE] write(k) 失败: "), 2u);
}

TEST_F(SecureStorageTest, FailuresGiveHarmlessValuesAndRepairLetsItsFailureThrough) {
  for (const char* m : {"read", "delete", "readAll", "deleteAll", "needsRepair", "repair"}) host.failNext[m] = 1;
  EXPECT_EQ(QCoro::waitFor(storage->read("a")), std::nullopt);
  QCoro::waitFor(storage->deleteKey("a"));
  EXPECT_TRUE(QCoro::waitFor(storage->readAll()).empty());
  QCoro::waitFor(storage->deleteAll());
  EXPECT_FALSE(QCoro::waitFor(storage->needsMacEncryptedStorageRepair()));
  auto repair = startProbe(storage->repairMacEncryptedStorage());
  ASSERT_TRUE(spinUntil([&] { return repair.done(); }));
  EXPECT_TRUE(repair.failed<platform::ChannelException>());
  const std::string err = "ChannelError(MAC_ENCRYPTED_SECURE_STORAGE, boom, null)";
  // A failed read is logged as information; a failed change of what is stored is a warning.
  for (const std::string& op :
       {std::string("read(a)"), std::string("readAll()"), std::string("needsMacEncryptedStorageRepair()")})
    EXPECT_TRUE(logged("[INFO] [STORAGE] " + op + " 失败: " + err)) << op;
  for (const std::string& op : {std::string("delete(a)"), std::string("deleteAll()")})
    EXPECT_TRUE(logged("[WARNING] [STORAGE] " + op + " 失败: " + err)) << op;
  EXPECT_EQ(loggedCount("Repair"), 1u) << "only needsMacEncryptedStorageRepair logs; the repair itself does not";

  // After the failures everything works again, and null replies count as empty.
  shell::viewerLogBuffer().clear();
  EXPECT_EQ(QCoro::waitFor(storage->read("never")), std::nullopt);
  EXPECT_TRUE(QCoro::waitFor(storage->repairMacEncryptedStorage()));
  host.replyOverride["readAll"] = QVariant();
  host.replyOverride["needsRepair"] = QVariant();
  EXPECT_TRUE(QCoro::waitFor(storage->readAll()).empty());
  EXPECT_FALSE(QCoro::waitFor(storage->needsMacEncryptedStorageRepair()));
  EXPECT_EQ(loggedCount("[STORAGE]"), 0u) << "an absent key is not an error";
}

TEST_F(SecureStorageTest, NoHostHandlerCountsAsAFailure) {
  platform::Messenger bare;
  SecureStorage lonely(bare);
  EXPECT_FALSE(QCoro::waitFor(lonely.write("k", "v")));
  EXPECT_EQ(loggedCount("[WARNING] [STORAGE] write(k) 失败: "), 1u);
}

TEST_F(SecureStorageTest, HostCallsAreLoggedAndAnsweredEmpty) {
  struct Case {
    QString method;
    QVariant args;
    std::string line;  // empty: nothing logged
  };
  const std::vector<Case> cases = {
      {"logSlowOperation", QVariant(),
       "[WARNING] [STORAGE] macOS 加密存储操作耗时较高: method=null, stage=null, durationMs=null, thresholdMs=null, "
       "failed=null"},
      {"logSlowOperation",
       QVariantMap{{"method", "read"}, {"stage", "operation"}, {"durationMs", 1235}, {"thresholdMs", 500},
                   {"failed", false}},
       "[WARNING] [STORAGE] macOS 加密存储操作耗时较高: method=read, stage=operation, durationMs=1235, thresholdMs=500, "
       "failed=false"},
      {"logAutoRepaired", QVariantMap{{"reason", "bad envelope"}, {"archived", true}},
       "[ERROR] [STORAGE] macOS 加密存储无法解密，已自动归档重建: reason=bad envelope, archived=true"},
      {"logAutoRepaired", QVariantList{1, 2},
       "[ERROR] [STORAGE] macOS 加密存储无法解密，已自动归档重建: reason=null, archived=null"},
      {"somethingElse", QVariantMap{{"x", 1}}, ""},
  };
  for (const auto& c : cases) {
    shell::viewerLogBuffer().clear();
    std::optional<platform::MethodResult> result;
    messenger.invokeMethod(platform::MessengerSide::Host, kSecureStorageChannel, c.method, c.args,
                           [&](const platform::MethodResult& r) { result = r; });
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->isSuccess()) << c.method.toStdString();
    EXPECT_FALSE(result->value().isValid());
    if (c.line.empty())
      EXPECT_TRUE(qirvo::test::loggedLines().empty());
    else
      EXPECT_TRUE(logged(c.line)) << c.line;
  }
}

TEST_F(SecureStorageTest, SecondCreationLogsAgainAndKeepsTheHandler) {
  auto again = createSecureStorage(messenger);
  EXPECT_EQ(loggedCount("[INFO] [STORAGE] 初始化完成"), 2u);
  std::optional<platform::MethodResult> result;
  messenger.invokeMethod(platform::MessengerSide::Host, kSecureStorageChannel, "logAutoRepaired", QVariant(),
                         [&](const platform::MethodResult& r) { result = r; });
  ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
  EXPECT_TRUE(result->isSuccess());
}

TEST_F(SecureStorageTest, HostCallsSlowerThanTwoSecondsAreWarnedAbout) {
  auto time = std::make_shared<async::FakeTime>();
  SecureStorage timed(messenger, {}, time);
  for (int ms : {2000, 2001}) {
    shell::viewerLogBuffer().clear();
    host.holdNext = 1;
    auto probe = startProbe(timed.read("k"));
    ASSERT_TRUE(spinUntil([&] { return host.heldCount() == 1; }));
    time->advance(std::chrono::milliseconds(ms));
    host.releaseHeld();
    ASSERT_TRUE(spinUntil([&] { return probe.done(); }));
    EXPECT_EQ(loggedCount("[WARNING] [STORAGE] host call read took"), ms > 2000 ? 1u : 0u) << ms;
  }
}

}  // namespace
}  // namespace qirvo::state
