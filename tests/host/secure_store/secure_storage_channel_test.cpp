#include "host/lib/secure_store/secure_storage_channel.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <future>
#include <vector>

#include "host/lib/secure_store/in_memory_key_store.h"
#include "host/lib/secure_store/secure_storage_error.h"
#include "tests/host/secure_store/secure_store_test_support.h"
#include "tests/support/async_probe.h"
#include "tests/support/temp_dir.h"

namespace qirvo::host {
namespace {

namespace fs = std::filesystem;
using platform::MessengerSide;
using platform::MethodResult;

// What the application side saw, in the order it arrived: replies and the
// host's calls into the application.
struct Seen {
  std::string what;  // "reply:<tag>" or "call:<method>"
  MethodResult result = MethodResult::success();
  QVariantMap arguments;
  Qt::HANDLE thread = nullptr;
};

// A key store whose lookups wait until the test opens the gate, to hold an
// operation on the worker while others arrive.
class GatedKeyStore : public KeyStore {
 public:
  explicit GatedKeyStore(std::shared_ptr<KeyStore> inner) : inner_(std::move(inner)), gate_(open_.get_future().share()) {}
  KeyItemLookup findKey(std::string_view tag) override {
    entered_ = true;
    gate_.wait();
    return inner_->findKey(tag);
  }
  int32_t addKey(std::string_view tag, std::string_view label, std::string_view pem) override {
    return inner_->addKey(tag, label, pem);
  }
  int32_t deleteKey(std::string_view tag) override { return inner_->deleteKey(tag); }
  void open() { open_.set_value(); }
  bool entered() const { return entered_; }

 private:
  std::shared_ptr<KeyStore> inner_;
  std::promise<void> open_;
  std::shared_future<void> gate_;
  std::atomic<bool> entered_{false};
};

class SecureStorageChannelTest : public ::testing::Test {
 protected:
  qirvo::test::TempDir tmp{"sschannel"};
  std::shared_ptr<InMemoryKeyStore> keys = std::make_shared<InMemoryKeyStore>();
  platform::Messenger messenger;
  std::vector<Seen> seen;
  std::shared_ptr<MacEncryptedSecureStorageChannel> channel;
  std::function<std::uint64_t()> uptime;

  MacEncryptedSecureStorageSettings settings() {
    MacEncryptedSecureStorageSettings s;
    s.directory = tmp / "support";
    s.unixSeconds = [] { return int64_t{1700000000}; };
    s.generateKeyPem = [] { return test::testKeyPem(); };
    return s;
  }
  void start(std::shared_ptr<KeyStore> keyStore = nullptr) {
    SecureStorageChannelOptions options;
    if (uptime) options.uptimeNanos = uptime;
    channel = registerSecureStorageChannel(messenger, settings(), keyStore ? keyStore : keys, options);
    messenger.setMethodCallHandler(MessengerSide::App, kSecureStorageChannelName,
                                   [this](const platform::MethodCall& call, platform::MethodReply reply) {
                                     seen.push_back({"call:" + call.method.toStdString(), MethodResult::success(),
                                                     call.arguments.toMap(), QThread::currentThreadId()});
                                     reply.success();
                                   });
  }
  void send(const std::string& tag, const QString& method, const QVariant& args = {}) {
    messenger.invokeMethod(MessengerSide::App, kSecureStorageChannelName, method, args,
                           [this, tag](const MethodResult& r) {
                             seen.push_back({"reply:" + tag, r, {}, QThread::currentThreadId()});
                           });
  }
  // Sends one call and waits for its reply.
  MethodResult call(const QString& method, const QVariant& args = {}) {
    const std::string tag = "sync" + std::to_string(seen.size());
    send(tag, method, args);
    EXPECT_TRUE(qirvo::test::spinUntil([&] { return replyFor(tag) != nullptr; }));
    return replyFor(tag) ? replyFor(tag)->result : MethodResult::notImplemented();
  }
  const Seen* replyFor(const std::string& tag) const {
    for (const auto& s : seen)
      if (s.what == "reply:" + tag) return &s;
    return nullptr;
  }
  std::vector<std::string> order() const {
    std::vector<std::string> out;
    for (const auto& s : seen) out.push_back(s.what);
    return out;
  }
  fs::path storeFile() { return tmp / "support" / "secure_storage.dat"; }
};

QVariantMap kv(const QString& key, const QVariant& value) { return {{"key", key}, {"value", value}}; }

TEST_F(SecureStorageChannelTest, MethodsReadAndWriteTheStoreAndSurviveANewChannelObject) {
  start();
  EXPECT_TRUE(call("read", QVariantMap{{"key", "a"}}).value().isNull());
  EXPECT_EQ(call("readAll").value().toMap(), QVariantMap{});
  EXPECT_EQ(call("contains", QVariantMap{{"key", "a"}}).value(), QVariant(false));
  EXPECT_FALSE(fs::exists(storeFile()));

  EXPECT_TRUE(call("write", kv("a", "1")).isSuccess());
  EXPECT_TRUE(call("write", kv("b", QString::fromUtf8("\u5024"))).isSuccess());
  EXPECT_TRUE(call("delete", QVariantMap{{"key", "absent"}}).isSuccess());
  EXPECT_TRUE(call("delete", QVariantMap{{"key", "a"}}).isSuccess());
  EXPECT_TRUE(call("write", kv("a", "2")).value().isNull());

  channel.reset();  // a restart of the host side over the same directory and key store
  start();
  EXPECT_EQ(call("read", QVariantMap{{"key", "a"}}).value(), QVariant("2"));
  EXPECT_EQ(call("readAll", QVariantMap{{"ignored", 1}}).value().toMap(),
            (QVariantMap{{"a", "2"}, {"b", QString::fromUtf8("\u5024")}}));
  EXPECT_EQ(call("contains", QVariantMap{{"key", "b"}}).value(), QVariant(true));
  EXPECT_EQ(call("needsRepair").value(), QVariant(false));

  EXPECT_TRUE(call("deleteAll", QVariantMap{{"ignored", 1}}).isSuccess());
  EXPECT_FALSE(fs::exists(storeFile()));
  EXPECT_EQ(keys->itemCount(), 1u) << "deleteAll keeps the key";
  EXPECT_TRUE(call("repair").value().isNull()) << "no file to archive";
}

TEST_F(SecureStorageChannelTest, BadArgumentsAndUnknownMethods) {
  start();
  ASSERT_TRUE(call("write", kv("a", "1")).isSuccess());
  const std::string before = qirvo::test::readFile(storeFile());
  struct Case {
    QString method;
    QVariant args;
    std::string missing;  // empty: not implemented
  };
  const std::vector<Case> cases = {
      {"write", QVariantMap{{"key", "a"}}, "value"},
      {"write", kv("a", QVariant()), "value"},
      {"write", kv("a", 5), "value"},
      {"write", QVariantMap{{"value", "x"}}, "key"},
      {"write", QVariant(), "key"},
      {"read", QVariantMap{{"key", 3}}, "key"},
      {"contains", QVariantList{"a"}, "key"},
      {"delete", QVariantMap{}, "key"},
      {"Read", QVariantMap{{"key", "a"}}, ""},
      {"clear", QVariant(), ""},
  };
  for (const auto& c : cases) {
    MethodResult r = call(c.method, c.args);
    if (c.missing.empty()) {
      EXPECT_EQ(r.kind(), MethodResult::Kind::NotImplemented) << c.method.toStdString();
    } else {
      ASSERT_EQ(r.kind(), MethodResult::Kind::Error) << c.method.toStdString();
      EXPECT_EQ(r.error().code, "MAC_ENCRYPTED_SECURE_STORAGE");
      EXPECT_EQ(r.error().message.toStdString(), "Missing required argument: " + c.missing + ".");
      EXPECT_FALSE(r.error().details.isValid());
    }
  }
  EXPECT_EQ(qirvo::test::readFile(storeFile()), before) << "no rejected call touched the store";
}

TEST_F(SecureStorageChannelTest, SlowOperationArgumentsFollowTheThresholds) {
  struct Case {
    double ms;
    std::optional<qint64> rounded;
    qint64 threshold;
  };
  const std::vector<Case> cases = {
      {499.6, std::nullopt, 0}, {500.0, 500, 500}, {1234.5, 1235, 500}, {1999.9, 2000, 500}, {2000.0, 2000, 2000}};
  for (const auto& c : cases) {
    auto args = slowOperationArguments("read", c.ms, false);
    ASSERT_EQ(args.has_value(), c.rounded.has_value()) << c.ms;
    if (!args) continue;
    EXPECT_EQ((*args)["durationMs"].toLongLong(), *c.rounded) << c.ms;
    EXPECT_EQ((*args)["thresholdMs"].toLongLong(), c.threshold) << c.ms;
    EXPECT_EQ((*args)["stage"], QVariant("operation"));
    EXPECT_EQ((*args)["method"], QVariant("read"));
    EXPECT_EQ((*args)["failed"], QVariant(false));
  }
}

TEST_F(SecureStorageChannelTest, SlowFailingOperationIsReportedBeforeItsErrorReply) {
  // Each operation reads the clock twice: 0 then 600 ms.
  auto ticks = std::make_shared<std::atomic<int>>(0);
  uptime = [ticks] { return (ticks->fetch_add(1) % 2) ? std::uint64_t{600'000'000} : std::uint64_t{0}; };
  start();
  ASSERT_TRUE(call("write", kv("a", "1")).isSuccess());
  seen.clear();
  keys->setFaults({.find = key_status::interactionNotAllowed});
  send("r", "read", QVariantMap{{"key", "a"}});
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return replyFor("r") != nullptr; }));
  ASSERT_EQ(order(), (std::vector<std::string>{"call:logSlowOperation", "reply:r"}));
  EXPECT_EQ(seen[0].arguments,
            (QVariantMap{{"method", "read"}, {"stage", "operation"}, {"durationMs", 600}, {"thresholdMs", 500},
                         {"failed", true}}));
  const MethodResult& r = seen[1].result;
  ASSERT_EQ(r.kind(), MethodResult::Kind::Error);
  EXPECT_EQ(r.error().code, "MAC_ENCRYPTED_SECURE_STORAGE");
  EXPECT_EQ(r.error().message.toStdString(),
            MacEncryptedSecureStorageError::securityStatus(key_status::interactionNotAllowed).description());
  EXPECT_TRUE(fs::exists(storeFile())) << "a refusal of the key store repairs nothing";
  EXPECT_EQ(keys->itemCount(), 1u);
}

TEST_F(SecureStorageChannelTest, DamagedFileIsReportedAsRepairedBeforeTheReply) {
  start();
  ASSERT_TRUE(call("write", kv("a", "1")).isSuccess());
  qirvo::test::writeFile(storeFile(), "not an envelope");
  seen.clear();
  send("r", "read", QVariantMap{{"key", "a"}});
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return replyFor("r") != nullptr; }));
  ASSERT_EQ(order(), (std::vector<std::string>{"call:logAutoRepaired", "reply:r"}));
  EXPECT_EQ(seen[0].arguments["archived"], QVariant(true));
  EXPECT_FALSE(seen[0].arguments["reason"].toString().isEmpty());
  EXPECT_TRUE(seen[1].result.value().isNull());
  EXPECT_TRUE(fs::exists(tmp / "support" / "secure_storage.dat.corrupt.1700000000"));
}

TEST_F(SecureStorageChannelTest, OperationsRunOneAtATimeOffTheUiThreadAndRejectionsAnswerAtOnce) {
  auto gated = std::make_shared<GatedKeyStore>(keys);
  start(gated);
  // Writing creates the key, so the first write consults the key store and waits.
  send("w1", "write", kv("a", "1"));
  send("w2", "write", kv("a", "2"));
  send("bad", "write", QVariantMap{{"key", "a"}});
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return gated->entered() && replyFor("bad") != nullptr; }));
  EXPECT_EQ(order(), (std::vector<std::string>{"reply:bad"})) << "a rejected call does not wait behind the queue";
  gated->open();
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return replyFor("w2") != nullptr; }));
  EXPECT_EQ(order(), (std::vector<std::string>{"reply:bad", "reply:w1", "reply:w2"}));
  for (const auto& s : seen) EXPECT_EQ(s.thread, QThread::currentThreadId()) << "replies land on the UI thread";
  EXPECT_EQ(call("read", QVariantMap{{"key", "a"}}).value(), QVariant("2"));
}

}  // namespace
}  // namespace qirvo::host
