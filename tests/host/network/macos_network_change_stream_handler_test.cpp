// The network-change event channel: one event true per change while listening,
// none after cancel, a second listen replacing the first watch; and the Linux
// notification sources (the emulator's state file, the kernel's routes).
#include "host/lib/network/macos_network_change_stream_handler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/platform/macos_tool_paths.h"
#include "app/platform/spawn.h"
#include "tests/host/host_test_channels.h"
#include "tests/host/host_test_channels.h"
#include "tests/support/set_id_guard.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/macos/macos_tools_sandbox.h"

namespace qirvo::host {
namespace {

using namespace std::chrono_literals;

struct FakeSource {
  int alive = 0;
  int created = 0;
  bool fail = false;
  NetworkChangeCallback fire;  // the latest watch's callback
};

class FakeWatch final : public NetworkChangeWatch {
 public:
  explicit FakeWatch(FakeSource& source) : source_(source) { ++source_.alive; }
  ~FakeWatch() override { --source_.alive; }

 private:
  FakeSource& source_;
};

NetworkChangeWatchFactory fakeFactory(FakeSource& source) {
  return [&source](NetworkChangeCallback onChange) -> std::unique_ptr<NetworkChangeWatch> {
    if (source.fail) return nullptr;
    ++source.created;
    source.fire = std::move(onChange);
    return std::make_unique<FakeWatch>(source);
  };
}

void settle(std::chrono::milliseconds quiet = 300ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < quiet.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The channel as the application sees it; listen() waits until the host has seen it.
struct Channel {
  platform::Messenger messenger;
  HostChannels channels{messenger};
  testing::EventLog log;
  QVariantList& events = log.events;

  explicit Channel(std::shared_ptr<StreamHandler> handler) {
    channels.setStreamHandler(QString::fromLatin1(kNetworkChangeChannel), std::move(handler));
  }
  std::optional<ChannelError> listen() {
    log.errors.clear();
    log.listen(messenger, QString::fromLatin1(kNetworkChangeChannel));
    testing::pumpEvents(20);
    if (log.errors.isEmpty()) return std::nullopt;
    return log.errors.first();
  }
  void cancel() {
    log.subscription.cancel();
    testing::pumpEvents(20);
  }
};

// Hands every listen to the handler twice, as a listen that arrives without a
// cancel before it.
class DoubleListen final : public StreamHandler {
 public:
  explicit DoubleListen(std::shared_ptr<StreamHandler> inner) : inner_(std::move(inner)) {}
  std::optional<ChannelError> onListen(const QVariant& arguments, EventSink sink) override {
    inner_->onListen(arguments, sink);
    return inner_->onListen(arguments, sink);
  }
  std::optional<ChannelError> onCancel(const QVariant& arguments) override { return inner_->onCancel(arguments); }

 private:
  std::shared_ptr<StreamHandler> inner_;
};

TEST(NetworkChangeChannel, OneQueuedEventPerNotificationAndNoneAfterCancel) {
  FakeSource source;
  Channel channel(std::make_shared<MacOSNetworkChangeStreamHandler>(fakeFactory(source)));
  ASSERT_FALSE(channel.listen());
  source.fire();
  EXPECT_TRUE(channel.events.isEmpty()) << "the sink runs from a queued task only";
  source.fire();
  ASSERT_TRUE(QTest::qWaitFor([&] { return channel.events == (QVariantList{true, true}); }, 5000));
  EXPECT_EQ(channel.events[0].typeId(), QMetaType::Bool);

  // A notification queued before the cancel is dropped once the sink is gone.
  source.fire();
  channel.cancel();
  EXPECT_EQ(source.alive, 0);
  settle(100ms);
  EXPECT_EQ(channel.events.size(), 2);

  // Listen again: a fresh watch, events flow again.
  ASSERT_FALSE(channel.listen());
  EXPECT_EQ(source.created, 2);
  source.fire();
  ASSERT_TRUE(QTest::qWaitFor([&] { return channel.events.size() == 3; }, 5000));
}

TEST(NetworkChangeChannel, SecondListenReleasesTheFirstWatch) {
  FakeSource source;
  Channel channel(std::make_shared<DoubleListen>(std::make_shared<MacOSNetworkChangeStreamHandler>(fakeFactory(source))));
  ASSERT_FALSE(channel.listen());
  EXPECT_EQ(source.created, 2);
  EXPECT_EQ(source.alive, 1);
  source.fire();
  ASSERT_TRUE(QTest::qWaitFor([&] { return channel.events == QVariantList{true}; }, 5000));
  channel.cancel();
  EXPECT_EQ(source.alive, 0);
}

TEST(NetworkChangeChannel, UnavailableSourceFailsTheListen) {
  FakeSource source;
  source.fail = true;
  auto handler = std::make_shared<MacOSNetworkChangeStreamHandler>(fakeFactory(source));
  Channel channel(handler);
  const auto error = channel.listen();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "SCDynamicStoreUnavailable");
  EXPECT_EQ(error->message, "Unable to create SCDynamicStore");
  EXPECT_FALSE(error->details.isValid());
  EXPECT_FALSE(handler->isWatching());
  channel.cancel();
}

TEST(NetworkChangeChannel, TheProcessHasOneHandler) {
  EXPECT_EQ(MacOSNetworkChangeChannel::streamHandler(), MacOSNetworkChangeChannel::streamHandler());
}

struct EmulatorWatch : ::testing::Test {
  test::TempDir dir{"netwatch"};
  test::SetIdGuard setIdGuard{dir.path()};
  macos_tools::MacosToolsSandbox sandbox{dir.path() / "root"};

  void networksetup(const std::vector<std::string>& args) {
    std::vector<std::string> argv{sandbox.toolPath(platform::kNetworksetupPath)};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = platform::runBlocking(argv, 5s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
};

TEST_F(EmulatorWatch, EachStateChangeGivesOneEvent) {
  const QString stateFile = QString::fromStdString((sandbox.root() / "state.json").string());
  Channel channel(std::make_shared<MacOSNetworkChangeStreamHandler>([stateFile](NetworkChangeCallback cb) {
    auto watch = LinuxNetworkChangeWatch::create(std::move(cb), stateFile, LinuxNetworkChangeWatch::Kernel::ignore);
    return std::unique_ptr<NetworkChangeWatch>(watch.release());
  }));
  ASSERT_FALSE(channel.listen());
  settle(100ms);

  networksetup({"-setdnsservers", "Wi-Fi", "192.0.2.53"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return channel.events == QVariantList{true}; }, 5000));
  settle();
  EXPECT_EQ(channel.events, QVariantList{true}) << "one replacement of the file is one change";

  // Reads and a setting to the value it already has change nothing.
  networksetup({"-getdnsservers", "Wi-Fi"});
  networksetup({"-listallnetworkservices"});
  settle();
  EXPECT_EQ(channel.events.size(), 1);

  networksetup({"-setwebproxy", "Wi-Fi", "127.0.0.1", "7890"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return channel.events.size() == 2; }, 5000));

  channel.cancel();
  networksetup({"-setdnsservers", "Wi-Fi", "Empty"});
  settle();
  EXPECT_EQ(channel.events.size(), 2);
}

TEST(KernelWatch, AddressChangeGivesAnEvent) {
  // Only inside the test runner's private network namespace may a test add an address.
  if (qEnvironmentVariable("QIRVO_IN_TEST_NETNS") != QStringLiteral("1") || geteuid() != 0)
    GTEST_SKIP() << "needs the test runner's network namespace";
  Channel channel(std::make_shared<MacOSNetworkChangeStreamHandler>([](NetworkChangeCallback cb) {
    auto watch = LinuxNetworkChangeWatch::create(std::move(cb), {});
    return std::unique_ptr<NetworkChangeWatch>(watch.release());
  }));
  ASSERT_FALSE(channel.listen());
  settle(50ms);
  channel.events.clear();
  ASSERT_EQ(platform::runBlocking({"ip", "addr", "add", "10.213.7.1/32", "dev", "lo"}, 5s).exitCode, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !channel.events.isEmpty(); }, 5000));
  for (const auto& e : channel.events) EXPECT_EQ(e, QVariant(true));
  channel.cancel();
  const int seen = channel.events.size();
  ASSERT_EQ(platform::runBlocking({"ip", "addr", "del", "10.213.7.1/32", "dev", "lo"}, 5s).exitCode, 0);
  settle();
  EXPECT_EQ(channel.events.size(), seen);
}

}  // namespace
}  // namespace qirvo::host
