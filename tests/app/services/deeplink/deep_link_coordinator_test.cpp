// Login and VPN-toggle links through the coordinator: the duplicate check, the
// loading flag, failures of the presenter, the toggle by phase, the bindings
// to the listener and to the hand-over of a second instance.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTcpServer>

#include "app/services/deeplink/deep_link_coordinator.h"
#include "app/shell/startup/single_instance.h"
#include "tests/app/account/links/fake_app_links_channel.h"
#include "tests/app/account/login/login_rig.h"
#include "tests/support/async_probe.h"
#include "tests/support/second_instance_run.h"

namespace qirvo::services {
namespace {

using account::LoginFromUrlResult;
using account::test::kLoginToken;
using account::test::LoginRig;
using config::test::waitOrThrow;
using qirvo::test::spinUntil;
using qirvo::test::startProbe;
using T = state::LoginFromUrlResultType;
namespace acct = account::test;

struct VpnCall {
  ui::ViewContextPtr context;
  bool on;
};

class DeepLinkCoordinatorTest : public ::testing::Test, public LoginRig {
 protected:
  void SetUp() override {
    shell::deepLinkSlot().clear();
    listener = std::make_shared<AppLinksListener>(channel);
    coordinator = std::make_unique<DeepLinkCoordinator>(
        *container, DeepLinkCoordinator::Dependencies{
                        .presenter = presenter,
                        .links = listener,
                        .log = nullptr,
                        .setVpnRunning = [this](ui::ViewContextPtr context, bool on) -> QCoro::Task<void> {
                          vpnCalls.push_back({std::move(context), on});
                          if (vpnFails) throw std::runtime_error("vpn failed");
                          co_return;
                        }});
  }
  void TearDown() override {
    shell::deepLinkSlot().clear();
    coordinator.reset();
  }
  state::RuntimeAppState& runtime() { return *container->readNotifier(state::runtimeAppStateProvider); }
  bool loading() { return appState().loading; }

  std::shared_ptr<account::test::FakeAppLinksChannel> channel = std::make_shared<account::test::FakeAppLinksChannel>();
  std::shared_ptr<AppLinksListener> listener;
  std::unique_ptr<DeepLinkCoordinator> coordinator;
  std::vector<VpnCall> vpnCalls;
  bool vpnFails = false;
};

TEST_F(DeepLinkCoordinatorTest, TheSameLinkDuringItsLoginIsSupersededAtOnceAndAcceptedAgainAfter) {
  endpoints.showSiteCodeInput = true;
  auto gate = holdNextSiteCode();
  const QString link = qlink(kLoginToken, "S");
  auto first = startProbe(coordinator->handleLoginCallbackUrl(link));
  EXPECT_FALSE(first.done());
  EXPECT_TRUE(loading());

  const LoginFromUrlResult second = waitOrThrow(coordinator->handleLoginCallbackUrl(link));
  EXPECT_EQ(second, LoginFromUrlResult::of(T::superseded));
  EXPECT_EQ(acct::logCount("[LOGIN] 忽略重复登录回调 URL"), 1);
  EXPECT_EQ(coordinator->blockingCount(), 1);
  EXPECT_EQ(coordinator->inFlight(), std::set<QString>{link});

  gate->complete(true);
  ASSERT_TRUE(spinUntil([&] { return first.done(); }));
  EXPECT_EQ(first.value(), LoginFromUrlResult::of(T::success));
  EXPECT_TRUE(coordinator->inFlight().empty());
  EXPECT_FALSE(loading());

  EXPECT_EQ(waitOrThrow(coordinator->handleLoginCallbackUrl(link)), LoginFromUrlResult::of(T::success));
  EXPECT_EQ(siteCodeCalls.size(), 2u);
  EXPECT_EQ(acct::logCount("[LOGIN] 忽略重复登录回调 URL"), 1);
}

TEST_F(DeepLinkCoordinatorTest, LinksInQuickOrderHoldTheLoadingFlagUntilAllEnd) {
  acceptLoginToken("login-B");
  acceptLoginToken("login-C");
  endpoints.showSiteCodeInput = true;
  for (bool loadingBefore : {false, true}) {
    SCOPED_TRACE(loadingBefore);
    acct::clearLog();
    backend.clearJournal();
    runtime().setLoading(loadingBefore);
    auto gate = holdNextSiteCode();
    auto a = startProbe(coordinator->handleLoginCallbackUrl(qlink(kLoginToken, "S")));
    auto b = startProbe(coordinator->handleLoginCallbackUrl(qlink("login-B", "S")));
    auto c = startProbe(coordinator->handleLoginCallbackUrl(qlink("login-C", "S")));
    EXPECT_EQ(coordinator->blockingCount(), 3);
    EXPECT_EQ(coordinator->savedLoading(), loadingBefore);
    EXPECT_TRUE(loading());
    gate->complete(true);
    ASSERT_TRUE(spinUntil([&] { return a.done(); }));
    if (!c.done()) {
      EXPECT_TRUE(loading());  // C is still being processed
    }
    ASSERT_TRUE(spinUntil([&] { return b.done() && c.done(); }));
    EXPECT_EQ(a.value().type, T::superseded);
    EXPECT_EQ(b.value().type, T::superseded);
    EXPECT_EQ(c.value().type, T::success);
    EXPECT_EQ(exchangedTokens(), std::vector<std::string>{"login-C"});  // B sent nothing
    EXPECT_TRUE(presenter->messages.empty());
    EXPECT_TRUE(presenter->confirmed.empty());
    EXPECT_EQ(acct::logCount("[LOGIN] 登录回调已被新的回调取代，跳过 UI 反馈"), 2);
    EXPECT_EQ(loading(), loadingBefore);
    EXPECT_EQ(coordinator->blockingCount(), 0);
    EXPECT_EQ(coordinator->savedLoading(), std::nullopt);
  }
}

TEST_F(DeepLinkCoordinatorTest, AFailingPresenterEndsTheBlockingAndReleasesTheLink) {
  endpoints.showSiteCodeInput = true;
  siteAnswers = {false};
  presenter->failWith = "overlay gone";
  const QString link = qlink(kLoginToken, "S");
  EXPECT_THROW(waitOrThrow(coordinator->handleLoginCallbackUrl(link)), std::runtime_error);
  EXPECT_EQ(coordinator->blockingCount(), 0);
  EXPECT_TRUE(coordinator->inFlight().empty());
  EXPECT_FALSE(loading());

  presenter->failWith.reset();
  EXPECT_EQ(waitOrThrow(coordinator->handleLoginCallbackUrl(link)).type, T::success);
}

TEST_F(DeepLinkCoordinatorTest, EndingTheBlockingMoreOftenThanItBeganChangesNothing) {
  runtime().setLoading(true);
  coordinator->endLoginBlocking();
  EXPECT_TRUE(loading());
  coordinator->beginLoginBlocking();
  coordinator->beginLoginBlocking();
  runtime().setLoading(false);  // someone else clears it meanwhile
  coordinator->endLoginBlocking();
  EXPECT_FALSE(loading());
  coordinator->endLoginBlocking();
  EXPECT_TRUE(loading());  // the value before the first began
  coordinator->endLoginBlocking();
  EXPECT_TRUE(loading());
  EXPECT_EQ(coordinator->blockingCount(), 0);
}

TEST_F(DeepLinkCoordinatorTest, TheToggleFollowsThePhase) {
  const struct {
    const char* name;
    state::VpnPhase phase;
    bool navigator;
    std::optional<bool> start;  // none: not asked
    QString line;
  } cases[] = {
      {"starting", state::VpnPhase::starting, true, std::nullopt, "[LINK] VPN toggle ignored: transitioning (VpnPhase.starting)"},
      {"stopping", state::VpnPhase::stopping, true, std::nullopt, "[LINK] VPN toggle ignored: transitioning (VpnPhase.stopping)"},
      {"running", state::VpnPhase::running, true, false, ""},
      {"stopped", state::VpnPhase::stopped, true, true, ""},
      {"no context", state::VpnPhase::stopped, false, std::nullopt, "[LINK] VPN toggle: navigator context not available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    acct::clearLog();
    vpnCalls.clear();
    runtime().setVpnPhase(c.phase);
    navigator->current = c.navigator ? screen : nullptr;
    waitOrThrow(coordinator->handleVpnToggleLink());
    if (c.start) {
      ASSERT_EQ(vpnCalls.size(), 1u);
      EXPECT_EQ(vpnCalls[0].on, *c.start);
      EXPECT_EQ(vpnCalls[0].context, screen);
    } else {
      EXPECT_TRUE(vpnCalls.empty());
    }
    if (!c.line.isEmpty()) {
      EXPECT_EQ(acct::logCount(c.line), 1);
    }
  }
  vpnFails = true;
  navigator->current = screen;
  EXPECT_THROW(waitOrThrow(coordinator->handleVpnToggleLink()), std::runtime_error);
}

TEST_F(DeepLinkCoordinatorTest, TheBindingsRouteListenerAndHandOverLinksByForm) {
  listener->handleAppLink(QUrl(qlink(kLoginToken)), nullptr);
  EXPECT_EQ(coordinator->blockingCount(), 0);  // unbound: a line only
  EXPECT_EQ(acct::logCount("[LINK] 收到登录回调: "), 1);

  coordinator->bindLoginCallback();
  coordinator->bindVpnToggle();
  EXPECT_TRUE(shell::deepLinkSlot().isSet());
  channel->launchLink = qlink(kLoginToken);
  waitOrThrow(listener->initAppLinksListen(nullptr));
  ASSERT_TRUE(spinUntil([&] { return loginSuccesses == 1 && !loading(); }));
  EXPECT_TRUE(auth->isLoggedIn());

  runtime().setVpnPhase(state::VpnPhase::running);
  channel->push("qirvo:///vpn/toggle");
  ASSERT_TRUE(spinUntil([&] { return vpnCalls.size() == 1; }));
  EXPECT_FALSE(vpnCalls[0].on);

  // A second instance's toggle link toggles; a link of no form is ignored
  // (neither a "Login failed" dialog nor a login).
  shell::handleForwardedLinks({"qirvo://x/other", "qirvo://x/vpn/toggle"});
  ASSERT_TRUE(spinUntil([&] { return vpnCalls.size() == 2; }));  // in order, on a later turn
  EXPECT_TRUE(presenter->confirmed.empty());
  EXPECT_EQ(coordinator->blockingCount(), 0);

  coordinator.reset();
  EXPECT_FALSE(listener->onLoginLink);
  EXPECT_FALSE(listener->onVpnToggle);
}

shell::InstanceEndpoint freeEndpoint() { return qirvo::test::freeInstanceEndpoint(); }

int runSecondInstance(const shell::InstanceEndpoint& e, const QStringList& arguments) {
  return qirvo::test::runSecondInstance(e, arguments).exitCode;
}

TEST_F(DeepLinkCoordinatorTest, LinksForwardedBeforeTheBindingsAreHandledOnceBound) {
  const shell::InstanceEndpoint e = freeEndpoint();
  shell::SingleInstanceServer server(e);
  ASSERT_TRUE(waitOrThrow(server.start()));
  server.setLinkHandler(shell::handleForwardedLinks);
  const std::string link = LoginRig::link(kLoginToken);

  EXPECT_EQ(runSecondInstance(e, {QString::fromStdString(link)}), 0);
  EXPECT_EQ(runSecondInstance(e, {"-psn", "qirvo://x/vpn/toggle"}), 0);
  ASSERT_TRUE(spinUntil([] { return shell::deepLinkSlot().heldCount() == 2; }));
  EXPECT_FALSE(auth->isLoggedIn());

  // The start-up order: both bindings, then the listener.
  coordinator->bindLoginCallback();
  coordinator->bindVpnToggle();
  waitOrThrow(listener->initAppLinksListen(nullptr));
  ASSERT_TRUE(spinUntil([&] { return loginSuccesses == 1 && !loading() && vpnCalls.size() == 1; }));
  EXPECT_TRUE(vpnCalls[0].on);  // the VPN was stopped
  EXPECT_TRUE(auth->isLoggedIn());
  EXPECT_NE(storedAuthState().find(account::test::kAppToken), std::string::npos);
  ASSERT_EQ(apply->applyCalls.size(), 1u);
  EXPECT_TRUE(apply->applyCalls[0].forceUpdate);

  runtime().setVpnPhase(state::VpnPhase::running);
  EXPECT_EQ(runSecondInstance(e, {"qirvo://x/vpn/toggle"}), 0);
  ASSERT_TRUE(spinUntil([&] { return vpnCalls.size() == 2; }));
  EXPECT_FALSE(vpnCalls[1].on);
  EXPECT_TRUE(presenter->confirmed.empty());
  EXPECT_TRUE(logHoldsNone({kLoginToken, tokenValueOf(link)}));
}

}  // namespace
}  // namespace qirvo::services
