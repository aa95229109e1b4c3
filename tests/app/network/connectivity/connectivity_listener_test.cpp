// ConnectivityListener over the host's connectivity channels on the in-process
// messenger: lists reach the callback, a stream error is logged and recorded
// once, and the lists after it still arrive.
#include <gtest/gtest.h>

#include "app/network/connectivity/connectivity_listener.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/logging/memory_log_output.h"
#include "tests/support/async_probe.h"
#include "tests/support/temp_dir.h"

namespace qirvo::network {
namespace {

using K = ConnectionKind;

// Plays the host's end of the stream. The sink is kept on listen and dropped on cancel, so a test
// can push events through it and can also read from it whether anyone is subscribed. Returning
// nullopt means that no error is reported.
class HostStream : public platform::StreamHandler {
 public:
  std::optional<platform::EventSink> sink;
  std::optional<platform::ChannelError> onListen(const QVariant&, platform::EventSink s) override {
    sink = s;
    return std::nullopt;
  }
  std::optional<platform::ChannelError> onCancel(const QVariant&) override {
    sink.reset();
    return std::nullopt;
  }
};

class ConnectivityListenerTest : public ::testing::Test {
 protected:
  // Both host handlers are in place before a test creates a listener or calls check(), so the
  // first subscription or call already finds an answer.
  void SetUp() override {
    shell::viewerLogBuffer().clear();
    messenger.setStreamHandler(QString::fromLatin1(kConnectivityStatusChannel), stream);
    messenger.setMethodCallHandler(platform::MessengerSide::Host, QString::fromLatin1(kConnectivityMethodChannel),
                                   [](const platform::MethodCall& call, platform::MethodReply reply) {
                                     // Only "check" is answered, with wifi and vpn; another method
                                     // gets the not-implemented reply, so a wrong name in the
                                     // client would show up.
                                     if (call.method == QStringLiteral("check"))
                                       return reply.success(QStringList{"wifi", "vpn"});
                                     reply.notImplemented();
                                   });
    shell::CrashManagerOptions o;
    o.crashLogDirectory = QString::fromStdString(dir.str());
    // The manager is wanted only for its records, so its hooks are kept out of the test process.
    o.installHooks = false;
    crash = std::make_unique<shell::CrashManager>(o);
    crash->addRecordListener([this](const shell::CrashRecord& r) { records.push_back(r); });
  }
  // The condition is never true, so this runs for the full 20 ms and gives queued messages time to
  // arrive. The result of spinUntil is ignored because running out of time is the normal end here.
  void settle() { qirvo::test::spinUntil([] { return false; }, std::chrono::milliseconds(20)); }

  qirvo::test::TempDir dir{"connectivity"};
  platform::Messenger messenger;
  std::shared_ptr<HostStream> stream = std::make_shared<HostStream>();
  std::unique_ptr<shell::CrashManager> crash;
  std::vector<shell::CrashRecord> records;
  std::vector<ConnectionKinds> received;
};

TEST_F(ConnectivityListenerTest, ListsArriveAndAnErrorIsLoggedAndRecordedOnce) {
  ConnectivityListener listener(
      ConnectivityClient::of(messenger),
      [this](ConnectionKinds kinds) -> QCoro::Task<> {
        received.push_back(std::move(kinds));
        co_return;
      },
      crash.get());
  // Listening begins here, not in the constructor, and reaches the host handler only once messages
  // have been processed, hence the settle() before the sink is used.
  listener.initState();
  settle();
  ASSERT_TRUE(stream->sink);
  stream->sink->success(QStringList{"wifi"});
  settle();
  stream->sink->error(QStringLiteral("NETWORK_ERROR"), QStringLiteral("reachability lost"));
  settle();
  // Sent after the error to show that the subscription survived it. The unknown name
  // "something-new" is not dropped but arrives as K::other.
  stream->sink->success(QStringList{"ethernet", "vpn", "something-new"});
  settle();

  // Two lists for three events: the error does not reach the callback, not even as an empty list.
  EXPECT_EQ(received, (std::vector<ConnectionKinds>{{K::wifi}, {K::ethernet, K::vpn, K::other}}));
  // Counts the matches instead of stopping at the first, since a second identical line must fail
  // the test as well.
  int lines = 0;
  for (const QString& l : shell::viewerLogBuffer().lines())
    if (l.contains(QStringLiteral("[CONNECTIVITY] Network listener failed | platform=macOS, type=ChannelError, "
                                  "code=NETWORK_ERROR, message=reachability lost, details=null")))
      ++lines;
  EXPECT_EQ(lines, 1);
  // Stops the test if the number is wrong, as the first record is read next.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, QString::fromLatin1(kConnectivityPluginSource));
  EXPECT_EQ(records[0].context, QString::fromLatin1(kNetworkListenerContext));

  listener.dispose();
  settle();
  // The sink is cleared only by onCancel(), so an empty one proves that the cancel reached the
  // host.
  EXPECT_FALSE(stream->sink) << "disposing cancels the stream";
}

TEST_F(ConnectivityListenerTest, CheckReadsTheKindsOnce) {
  // Uses the method channel alone; no listener is created and no stream is opened for a single
  // reading.
  auto p = qirvo::test::startProbe(ConnectivityClient::of(messenger)->check());
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return p.done(); }));
  EXPECT_EQ(p.value(), (ConnectionKinds{K::wifi, K::vpn}));
  EXPECT_EQ(connectionKindNames({K::wifi, K::ethernet}), QStringLiteral("wifi,ethernet"));
}

TEST(ConnectivityErrors, OtherErrorsNameTheirType) {
  // A general exception is described by its type and its what() text, while a ChannelError shows
  // its code, message and details. The details are printed as compact JSON, {"k":1} here, or as
  // null when there are none, as in the listener test.
  EXPECT_EQ(describeConnectivityError(std::runtime_error("boom")), QStringLiteral("type=std::runtime_error, error=boom"));
  EXPECT_EQ(describeConnectivityError(platform::ChannelError{QStringLiteral("c"), QStringLiteral("m"),
                                                             QVariantMap{{QStringLiteral("k"), 1}}}),
            QStringLiteral("type=ChannelError, code=c, message=m, details={\"k\":1}"));
}

}  // namespace
}  // namespace qirvo::network
