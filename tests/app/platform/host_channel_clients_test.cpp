// The typed clients of the login-item and network-change channels against the
// host's own handlers, so the names on both ends are checked together.
#include "app/platform/host_channel_clients.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include "host/lib/channels/host_channels.h"
#include "host/lib/channels/launch_at_startup_channel.h"
#include "tests/support/async_probe.h"

namespace qirvo::platform {
namespace {

using test::spinUntil;
using test::startProbe;

struct MemoryLoginItem final : host::LoginItemFacility {
  bool enabled = false;
  bool isEnabled() const override { return enabled; }
  bool setEnabled(bool e) override {
    enabled = e;
    return true;
  }
};

TEST(LaunchAtStartupClientTest, ReadsAndSetsTheLoginItemThroughTheHostsHandler) {
  Messenger messenger;
  host::HostChannels channels(messenger);
  auto item = std::make_shared<MemoryLoginItem>();
  host::openLaunchAtStartupChannel(channels, item);
  auto client = LaunchAtStartupClient::of(messenger);
  EXPECT_FALSE(QCoro::waitFor(client->isEnabled()));
  QCoro::waitFor(client->setEnabled(true));
  EXPECT_TRUE(item->enabled);
  EXPECT_TRUE(QCoro::waitFor(client->isEnabled()));
  QCoro::waitFor(client->setEnabled(false));
  EXPECT_FALSE(item->enabled);
}

TEST(LaunchAtStartupClientTest, ANullStateReplyIsAnError) {
  Messenger messenger;
  messenger.setMethodCallHandler(MessengerSide::Host, kLaunchAtStartupChannel,
                                 [](const MethodCall&, MethodReply reply) { reply.success(); });
  auto probe = startProbe(LaunchAtStartupClient::of(messenger)->isEnabled());
  ASSERT_TRUE(spinUntil([&] { return probe.done(); }));
  EXPECT_TRUE(probe.failed<UnexpectedReplyError>());
}

struct ScriptedStream final : StreamHandler {
  std::optional<EventSink> sink;
  int cancels = 0;
  std::optional<ChannelError> onListen(const QVariant&, EventSink s) override {
    sink = s;
    return std::nullopt;
  }
  std::optional<ChannelError> onCancel(const QVariant&) override {
    ++cancels;
    sink.reset();
    return std::nullopt;
  }
};

TEST(NetworkChangeClientTest, EveryEventIsAChangeAndErrorsKeepTheSubscription) {
  Messenger messenger;
  auto stream = std::make_shared<ScriptedStream>();
  messenger.setStreamHandler(kNetworkChangeChannel, stream);
  int changes = 0;
  std::vector<QString> errors;
  auto sub = NetworkChangeClient::of(messenger)->listen(
      {.changed = [&] { ++changes; }, .failed = [&](const ChannelError& e) { errors.push_back(e.code); }});
  ASSERT_TRUE(spinUntil([&] { return stream->sink.has_value(); }));
  stream->sink->success(true);
  stream->sink->success(false);  // the value does not matter
  stream->sink->error("SCDynamicStoreUnavailable", "Unable to create SCDynamicStore");
  stream->sink->success(true);
  ASSERT_TRUE(spinUntil([&] { return changes == 3; }));
  EXPECT_EQ(errors, std::vector<QString>{"SCDynamicStoreUnavailable"});
  EXPECT_TRUE(sub.isActive());
  sub.cancel();
  ASSERT_TRUE(spinUntil([&] { return stream->cancels == 1; }));
}

}  // namespace
}  // namespace qirvo::platform
