// Incoming links dispatched by form, the launch link and the stream of later
// links, and the platform channel of this machine.
#include <gtest/gtest.h>

#include "app/account/app_links_listener.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/async/error_sink.h"
#include "tests/app/account/account_log.h"
#include "tests/app/account/links/fake_app_links_channel.h"
#include "tests/app/config/wait_task.h"
#include "tests/support/async_probe.h"
#include "tests/support/log_in_the_clear.h"

namespace qirvo::account {
namespace {

using config::test::waitOrThrow;

// Feeds links to an AppLinksListener and checks which callback runs, which LINK lines are written
// and that no token reaches the log. Most tests share the fixture's recorders, filled by the
// callbacks that bind() installs and by the handler from installer(). Links arrive either directly
// through handleAppLink or through the fake channel, which first answers the launch link and then
// pushes later ones to live subscriptions. Tests that count results clear the recorders or the log
// first. The last test leaves the fixture aside and reads the launch link out of command-line
// arguments.
class AppLinksListenerTest : public ::testing::Test {
 protected:
  void SetUp() override { test::clearLog(); }

  // Tests that need unbound callbacks skip this call. Both coroutines end without suspending, so
  // their effects can be checked right after a dispatch, with no event loop run in between.
  void bind() {
    listener.onLoginLink = [this](QString link) -> QCoro::Task<void> {
      logins << link;
      co_return;
    };
    listener.onVpnToggle = [this]() -> QCoro::Task<void> {
      ++toggles;
      co_return;
    };
  }
  AppLinksListener::InstallConfigHandler installer() {
    return [this](const QString& url) { installs << url; };
  }

  // Declared before the listener, whose initializer uses it. The test keeps its own share so that
  // it can set the launch link and push links after the listener is built.
  std::shared_ptr<test::FakeAppLinksChannel> channel = std::make_shared<test::FakeAppLinksChannel>();
  AppLinksListener listener{channel};
  QStringList logins;
  int toggles = 0;
  QStringList installs;
  qirvo::test::LogInTheClear clearLines_;
};

TEST_F(AppLinksListenerTest, LinksAreDispatchedByTheFirstMatchingForm) {
  const struct {
    const char* link;
    QStringList logins;
    int toggles;
    QStringList installs;
    QStringList lines;  // the LINK lines
  } cases[] = {
      {"QIRVO://h/login?token=abc", {"qirvo://h/login?token=abc"}, 0, {}, {"收到登录回调: qirvo://h/login?token=***"}},
      {"qirvo:///login?token=", {"qirvo:///login?token="}, 0, {}, {"收到登录回调: qirvo:///login?token=***"}},
      {"qirvo:///login", {}, 0, {}, {"收到 Widget 登录唤起"}},
      {"qirvo:///login?tokens=1", {}, 0, {}, {"收到 Widget 登录唤起"}},
      {"qirvo://login", {}, 0, {}, {}},
      {"qirvo:///Login?token=x", {}, 0, {}, {}},
      {"qirvo://x/vpn/toggle", {}, 1, {}, {"收到 Widget VPN 切换请求"}},
      {"qirvo://x/vpn/toggle?token=x", {}, 1, {}, {"收到 Widget VPN 切换请求"}},
      {"qirvo:///vpn/toggle/", {}, 0, {}, {}},
      {"https://x/vpn/toggle", {}, 0, {}, {}},
      {"https://install-config/?url=u", {}, 0, {"u"}, {}},
      {"qirvo://INSTALL-CONFIG/other?url=u%2Bv+w", {}, 0, {"u+v w"}, {}},
      {"qirvo://install-config/login?url=u", {}, 0, {}, {"收到 Widget 登录唤起"}},
      {"https://install-config/?uri=u", {}, 0, {}, {}},
      {"https://example.test/?url=u", {}, 0, {}, {}},
  };
  bind();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    logins.clear();
    toggles = 0;
    installs.clear();
    test::clearLog();
    listener.handleAppLink(QUrl(QString::fromUtf8(c.link)), installer());
    EXPECT_EQ(logins, c.logins);
    EXPECT_EQ(toggles, c.toggles);
    EXPECT_EQ(installs, c.installs);
    EXPECT_EQ(test::taggedLines("LINK"), c.lines);
  }
}

TEST_F(AppLinksListenerTest, UnboundCallbacksLeaveOnlyTheLines) {
  listener.handleAppLink(QUrl("qirvo:///login?token=secret-token"), installer());
  listener.handleAppLink(QUrl("qirvo:///vpn/toggle"), nullptr);
  listener.handleAppLink(QUrl("https://install-config/?url=u"), nullptr);
  EXPECT_EQ(test::taggedLines("LINK"),
            (QStringList{"收到登录回调: qirvo:///login?token=***", "收到 Widget VPN 切换请求"}));
  EXPECT_EQ(test::logCount("secret-token"), 0);

  // An escaped key is the same key: its value is left out too.
  for (const char* link : {"qirvo:///login?%74oken=escaped-secret", "qirvo:///login?a=1&to%6Ben=escaped-secret#f"}) {
    SCOPED_TRACE(link);
    EXPECT_FALSE(linkForLog(QString::fromUtf8(link)).contains("escaped-secret"));
    listener.handleAppLink(QUrl(QString::fromUtf8(link)), nullptr);
  }
  // "to%6Ben" decodes to "token", so its value is masked, while the key keeps its escaped spelling
  // and the other parameter and the fragment stay as they were.
  EXPECT_EQ(linkForLog("qirvo:///login?a=1&to%6Ben=x#f"), "qirvo:///login?a=1&to%6Ben=***#f");
  EXPECT_EQ(test::logCount("escaped-secret"), 0);
}

TEST_F(AppLinksListenerTest, AFailingCallbackReachesTheGuardedZoneNotTheDispatcher) {
  std::vector<std::string> reported;
  {
    async::ScopedErrorSink sink([&](std::exception_ptr, const std::string& source) { reported.push_back(source); });
    // Without a co_ keyword this lambda is a plain function, so the exception leaves the call
    // itself instead of being stored in a returned task. The dispatcher has to guard the call as
    // well as the awaiting.
    listener.onVpnToggle = []() -> QCoro::Task<void> { throw std::runtime_error("toggle failed"); };
    EXPECT_NO_THROW(listener.handleAppLink(QUrl("qirvo:///vpn/toggle"), nullptr));
  }
  EXPECT_EQ(reported, std::vector<std::string>{"AppLinksListener.onVpnToggle"});
}

TEST_F(AppLinksListenerTest, TheLaunchLinkAndLaterLinksAreDispatchedWithTheOneHandler) {
  bind();
  // Set before listening starts, because the launch link is asked for during initAppLinksListen.
  channel->launchLink = "qirvo:///login?token=launch-secret";
  waitOrThrow(listener.initAppLinksListen(installer()));
  EXPECT_EQ(logins, QStringList{"qirvo:///login?token=launch-secret"});
  EXPECT_TRUE(listener.isListening());

  channel->push("https://install-config/?url=later");
  channel->push("qirvo:///vpn/toggle");
  EXPECT_EQ(installs, QStringList{"later"});
  EXPECT_EQ(toggles, 1);
  // The order matters: each arriving link is logged in masked form before it is dispatched, and an
  // install link adds no second line.
  EXPECT_EQ(test::taggedLines("LINK"), (QStringList{"initAppLinksListen",
                                                    "初始链接: qirvo:///login?token=***",
                                                    "收到登录回调: qirvo:///login?token=***",
                                                    "onAppLink: https://install-config/?url=later",
                                                    "onAppLink: qirvo:///vpn/toggle", "收到 Widget VPN 切换请求"}));
  EXPECT_EQ(test::logCount("launch-secret"), 0);

  // The hand-over's texts use the same handler.
  listener.handleLinkText("https://install-config/?url=forwarded");
  EXPECT_EQ(installs, (QStringList{"later", "forwarded"}));
}

TEST_F(AppLinksListenerTest, WithoutALaunchLinkOrWhenItFailsListeningStillStarts) {
  // An absent launch link and a present but empty one must behave alike: neither is logged nor
  // dispatched. A failure adds one line, and listening starts all the same.
  const struct {
    const char* name;
    std::optional<QString> launch;
    std::optional<std::string> failure;
    QStringList lines;
  } cases[] = {
      {"none", std::nullopt, std::nullopt, {"initAppLinksListen"}},
      {"empty", QString(), std::nullopt, {"initAppLinksListen"}},
      {"failing", std::nullopt, "channel closed", {"initAppLinksListen", "获取初始链接失败: channel closed"}},
  };
  bind();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::clearLog();
    channel->launchLink = c.launch;
    channel->launchFailure = c.failure;
    waitOrThrow(listener.initAppLinksListen(installer()));
    EXPECT_EQ(test::taggedLines("LINK"), c.lines);
    EXPECT_TRUE(logins.isEmpty());
    EXPECT_EQ(channel->liveSubscriptions(), 1u);  // the last call's only
  }
  // The listener was started three times by now. One push toggles once; subscriptions that piled
  // up would have made it three.
  channel->push("qirvo:///vpn/toggle");
  EXPECT_EQ(toggles, 1);
}

TEST_F(AppLinksListenerTest, CancelAndDestructionEndTheSubscription) {
  waitOrThrow(listener.initAppLinksListen(installer()));
  listener.cancel();
  EXPECT_FALSE(listener.isListening());
  EXPECT_EQ(channel->liveSubscriptions(), 0u);
  listener.cancel();  // nothing to cancel

  {
    // Shares the channel with the fixture's listener, which is already cancelled, so the one live
    // subscription counted below belongs to this object and must go with its destructor.
    AppLinksListener other(channel);
    waitOrThrow(other.initAppLinksListen(nullptr));
    EXPECT_EQ(channel->liveSubscriptions(), 1u);
  }
  EXPECT_EQ(channel->liveSubscriptions(), 0u);
}

TEST(ArgumentAppLinksChannelTest, TheLaunchLinkIsTheFirstArgumentOfTheScheme) {
  const struct {
    QStringList arguments;
    std::optional<QString> link;
  } cases[] = {
      {{"-x", "QIRVO://a", "qirvo://b?token=1", "qirvo://c"}, "qirvo://b?token=1"},
      {{"qirvo://"}, "qirvo://"},
      {{" qirvo://a", "qirvo:/a", "https://a"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    platform::ArgumentAppLinksChannel channel(c.arguments);
    EXPECT_EQ(waitOrThrow(channel.initialLink()), c.link);
    int delivered = 0;
    // This channel has no later links to deliver, yet it must return a real subscription, so that
    // callers can cancel it like any other.
    auto subscription = channel.listen([&](const QString&) { ++delivered; });
    ASSERT_NE(subscription, nullptr);
    subscription->cancel();
    EXPECT_EQ(delivered, 0);
  }
}

}  // namespace
}  // namespace qirvo::account
