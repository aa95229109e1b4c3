// The typed client of the secure-store channel against a scripted host end.
#include "app/platform/secure_storage_client.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include "tests/support/async_probe.h"

namespace qirvo::platform {
namespace {

using test::spinUntil;
using test::startProbe;

struct SeenCall {
  QString method;
  QVariant arguments;
};

class SecureStorageClientTest : public ::testing::Test {
 protected:
  SecureStorageClientTest() {
    messenger.setMethodCallHandler(MessengerSide::Host, kSecureStorageChannel, [this](const MethodCall& c, MethodReply r) {
      seen.push_back({c.method, c.arguments});
      if (auto it = replies.find(c.method); it != replies.end())
        r.success(it->second);
      else
        r.success();
    });
  }
  Messenger messenger;
  std::vector<SeenCall> seen;
  std::map<QString, QVariant> replies;
};

TEST_F(SecureStorageClientTest, EachOperationIsOneCallWithTheChannelsNamesAndArguments) {
  auto client = SecureStorageClient::of(messenger);
  EXPECT_EQ(client, SecureStorageClient::of(messenger)) << "one client per messenger";
  replies["read"] = QStringLiteral("stored");
  replies["contains"] = true;
  replies["readAll"] = QVariantMap{{"a", "1"}, {"b", "2"}};
  replies["needsRepair"] = true;
  replies["repair"] = QStringLiteral("/x/secure_storage.dat.corrupt.1");

  QCoro::waitFor(client->write("k", "v"));
  EXPECT_EQ(QCoro::waitFor(client->read("k")), "stored");
  EXPECT_TRUE(QCoro::waitFor(client->contains("k")));
  QCoro::waitFor(client->deleteKey("k"));
  QCoro::waitFor(client->deleteAll());
  EXPECT_EQ(QCoro::waitFor(client->readAll()), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  EXPECT_TRUE(QCoro::waitFor(client->needsRepair()));
  EXPECT_EQ(QCoro::waitFor(client->repair()), "/x/secure_storage.dat.corrupt.1");

  const std::vector<std::pair<QString, QVariant>> expected = {
      {"write", QVariantMap{{"key", "k"}, {"value", "v"}}},
      {"read", QVariantMap{{"key", "k"}}},
      {"contains", QVariantMap{{"key", "k"}}},
      {"delete", QVariantMap{{"key", "k"}}},
      {"deleteAll", QVariant()},
      {"readAll", QVariant()},
      {"needsRepair", QVariant()},
      {"repair", QVariant()},
  };
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(seen[i].method, expected[i].first);
    EXPECT_EQ(seen[i].arguments, expected[i].second) << seen[i].method.toStdString();
  }
}

TEST_F(SecureStorageClientTest, NullRepliesAreNoneFalseAndEmpty) {
  auto client = SecureStorageClient::of(messenger);
  EXPECT_EQ(QCoro::waitFor(client->read("k")), std::nullopt);
  EXPECT_FALSE(QCoro::waitFor(client->contains("k")));
  EXPECT_TRUE(QCoro::waitFor(client->readAll()).empty());
  EXPECT_FALSE(QCoro::waitFor(client->needsRepair()));
  EXPECT_EQ(QCoro::waitFor(client->repair()), std::nullopt);
}

TEST_F(SecureStorageClientTest, HostErrorsAndMissingHandlersThrow) {
  messenger.setMethodCallHandler(MessengerSide::Host, kSecureStorageChannel, [](const MethodCall& c, MethodReply r) {
    if (c.method == "read")
      r.error("MAC_ENCRYPTED_SECURE_STORAGE", "boom");
    else
      r.notImplemented();
  });
  auto client = SecureStorageClient::of(messenger);
  auto failed = startProbe(client->read("k"));
  ASSERT_TRUE(spinUntil([&] { return failed.done(); }));
  EXPECT_TRUE(failed.failed<ChannelException>());
  auto missing = startProbe(client->write("k", "v"));
  ASSERT_TRUE(spinUntil([&] { return missing.done(); }));
  EXPECT_TRUE(missing.failed<NotImplementedException>());
}

TEST_F(SecureStorageClientTest, HostNoticesArriveTypedAndEveryHostCallIsAnsweredEmpty) {
  auto client = SecureStorageClient::of(messenger);
  EXPECT_FALSE(client->hasHostCallHandlers());
  std::vector<SecureStorageAutoRepaired> repaired;
  std::vector<SecureStorageSlowOperation> slow;
  client->setHostCallHandlers({.autoRepaired = [&](const auto& n) { repaired.push_back(n); },
                               .slowOperation = [&](const auto& n) { slow.push_back(n); }});
  EXPECT_TRUE(client->hasHostCallHandlers());
  const std::vector<std::pair<QString, QVariant>> calls = {
      {"logAutoRepaired", QVariantMap{{"reason", "bad"}, {"archived", true}}},
      {"logAutoRepaired", QVariantList{1}},
      {"logSlowOperation", QVariantMap{{"method", "read"}, {"stage", "operation"}, {"durationMs", 1235},
                                       {"thresholdMs", 500}, {"failed", false}}},
      {"logSlowOperation", QVariant()},
      {"LogAutoRepaired", QVariantMap{{"reason", "x"}}},
  };
  for (const auto& [method, args] : calls) {
    std::optional<MethodResult> result;
    messenger.invokeMethod(MessengerSide::Host, kSecureStorageChannel, method, args,
                           [&](const MethodResult& r) { result = r; });
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->isSuccess()) << method.toStdString();
    EXPECT_FALSE(result->value().isValid());
  }
  ASSERT_EQ(repaired.size(), 2u) << "a method name differing in case is not one of them";
  EXPECT_EQ(repaired[0].reason, "bad");
  EXPECT_EQ(repaired[0].archived, "true");
  EXPECT_EQ(repaired[1].reason, "null");
  EXPECT_EQ(repaired[1].archived, "null");
  ASSERT_EQ(slow.size(), 2u);
  EXPECT_EQ(slow[0].method, "read");
  EXPECT_EQ(slow[0].durationMs, "1235");
  EXPECT_EQ(slow[0].thresholdMs, "500");
  EXPECT_EQ(slow[0].failed, "false");
  EXPECT_EQ(slow[1].stage, "null");
}

TEST(SecureStorageClientLifetime, ACallAfterTheMessengerIsGoneFailsInsteadOfCrashing) {
  std::shared_ptr<SecureStorageClient> client;
  {
    Messenger messenger;
    client = SecureStorageClient::of(messenger);
  }
  auto late = startProbe(client->read("k"));
  ASSERT_TRUE(spinUntil([&] { return late.done(); }));
  EXPECT_TRUE(late.failed<ChannelException>());
}

}  // namespace
}  // namespace qirvo::platform
