// The root's app-wide reactions: the dashboard after a login, the routes
// popped after one, the measured heights dropped after a new width, and
// nothing of it once the root is gone.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/account/auth_service.h"
#include "app/network/dns/macos_dns_manager.h"
#include "app/proxies/service/proxies_service.h"
#include "app/shell/registry/registry_network.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/ui/app_root.h"
#include "app/shell/window/window_controller.h"
#include "app/state/derived/proxy_view_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/ui/format/measure.h"
#include "app/ui/ports/user_interface_context.h"
#include "tests/support/fake_auth_state.h"
#include "tests/support/fake_frame_scheduler.h"

namespace qirvo::shell {
namespace {

// A root navigator with `routes` routes on its stack.
class StackHandle final : public ui::NavigatorHandle {
 public:
  int routes = 1;
  ui::ViewContextPtr context() const override { return nullptr; }
  // Turns false with one route left, so a loop of the form "while it can pop, pop" ends at the
  // first route.
  bool canPop() const override { return routes > 1; }
  void pop() override { --routes; }
};

class AppRootTest : public testing::Test {
 protected:
  // Services the tests do not need are null pointers or fixed values, so the root has to start
  // without a window, a DNS manager or a proxies service. The auth service's factory stores the
  // address of container_, which is not finished at this point; the factory runs later, on a read.
  AppRootTest()
      : container_({state::runtimeAppStateProvider.overrideWith(
                        [] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); }),
                    test::authStateOverride(account::AuthState{}),
                    windowControllerProvider.overrideWithValue(std::shared_ptr<WindowController>()),
                    network::macosDnsManagerProvider.overrideWithValue(std::shared_ptr<network::MacosDnsManager>()),
                    proxies::proxiesServiceProvider.overrideWithValue(std::shared_ptr<proxies::ProxiesService>()),
                    services::siteEndpointsProvider.overrideWithValue(services::SiteEndpoints{}),
                    state::needUpdateGroupsProvider.overrideWithValue(state::GroupRefreshSignal{}),
                    ui::uiContextProvider.overrideWithValue(ui::UiContext{handle_, nullptr, {}}),
                    account::authServiceProvider.overrideWith([this](state::Ref&) {
                      return std::make_shared<account::AuthService>(account::AuthService::Dependencies{
                          .container = &container_, .apiBaseUrl = [] { return QString(); }});
                    })}) {
    // Runs what the construction queued before the starting page is set, so that it cannot move
    // the page afterwards.
    settle();
    // The page starts somewhere else than the dashboard.
    runtime().toPage(state::PageLabel::me);
  }
  ~AppRootTest() override { root_.reset(); }
  void startRoot() {
    AppRootSeams seams;
    seams.frames = &frames_;
    // mounted_ is read through the fixture at each call, so a test can unmount the tree after the
    // root has started.
    root_ = std::make_unique<AppRoot>(container_, [this] { return mounted_; }, seams);
    root_->start();
  }
  state::RuntimeAppState& runtime() { return *container_.readNotifier(state::runtimeAppStateProvider); }
  test::FakeAuthStateNotifier& auth() {
    // Valid because authStateOverride puts this fake behind the provider.
    return static_cast<test::FakeAuthStateNotifier&>(*container_.readNotifier(account::authStateProvider));
  }
  state::PageLabel page() { return container_.read(state::runtimeAppStateProvider).pageLabel; }
  void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  // Declared before container_, whose initializer copies the pointer into the UI context. root_
  // comes last, as it refers to the container and the frames.
  std::shared_ptr<StackHandle> handle_ = std::make_shared<StackHandle>();
  test::FakeFrameScheduler frames_;
  bool mounted_ = true;
  state::ProviderContainer container_;
  std::unique_ptr<AppRoot> root_;
};

// The first set goes from signed out to signed in. The second replaces one signed-in state by
// another, which has to leave the page alone.
TEST_F(AppRootTest, ALoginOpensTheDashboardButATokenRefreshDoesNot) {
  startRoot();
  auth().set(test::signedInState("a"));
  settle();
  EXPECT_EQ(page(), state::PageLabel::dashboard);
  // Moves away from the dashboard first; otherwise a wrong second jump to it could not be seen.
  runtime().toPage(state::PageLabel::proxies);
  auth().set(test::signedInState("b"));
  settle();
  EXPECT_EQ(page(), state::PageLabel::proxies);
}

TEST_F(AppRootTest, ALoginPopsEveryRouteButTheFirst) {
  startRoot();
  // Three routes take two pops. The check follows without settling, so the popping has to happen
  // inside the notification itself.
  handle_->routes = 3;
  container_.read(account::authServiceProvider)->notifyLoginSuccess();
  EXPECT_EQ(handle_->routes, 1);
  // Nothing to pop: nothing happens.
  container_.read(account::authServiceProvider)->notifyLoginSuccess();
  EXPECT_EQ(handle_->routes, 1);
}

// The cache is filled by hand with one height. It must survive the change of width itself, since
// the drop is left to the end of the frame.
TEST_F(AppRootTest, ANewWidthDropsTheMeasuredHeightsAfterTheFrame) {
  startRoot();
  const auto cache = container_.read(ui::measureCacheProvider);
  cache->heightOf(QStringLiteral("row"), [] { return 12.0; });
  runtime().setViewSize({800, 600});
  EXPECT_TRUE(cache->contains(QStringLiteral("row")));
  frames_.endFrame();
  EXPECT_FALSE(cache->contains(QStringLiteral("row")));
  // Unmounted by the time the frame ends: the heights stay.
  cache->heightOf(QStringLiteral("row"), [] { return 12.0; });
  // A width other than 800, so that there is again a change to react to; the height is the same in
  // both steps.
  runtime().setViewSize({900, 600});
  // Unmounted between the request and the frame's end, so the callback has to ask again when it
  // runs and not rely on the answer at the time of the change.
  mounted_ = false;
  frames_.endFrame();
  EXPECT_TRUE(cache->contains(QStringLiteral("row")));
}

// Covers both kinds of leftover: a frame callback already waiting when the root is disposed, and
// events that arrive afterwards.
TEST_F(AppRootTest, AfterDisposalNothingReacts) {
  startRoot();
  const auto cache = container_.read(ui::measureCacheProvider);
  cache->heightOf(QStringLiteral("row"), [] { return 12.0; });
  runtime().setViewSize({800, 600});  // its callback waits for the frame
  handle_->routes = 2;
  root_->dispose();
  frames_.endFrame();
  EXPECT_TRUE(cache->contains(QStringLiteral("row")));
  container_.read(account::authServiceProvider)->notifyLoginSuccess();
  EXPECT_EQ(handle_->routes, 2);
  // A login from the signed-out state, which opened the dashboard in the first test. The page
  // stays at me, where the constructor put it.
  auth().set(test::signedInState());
  settle();
  EXPECT_EQ(page(), state::PageLabel::me);
  EXPECT_TRUE(root_->rootDisposed());
}

TEST_F(AppRootTest, FollowsIsInitForTheResumeStep) {
  startRoot();
  EXPECT_FALSE(root_->appIsInit());
  // No settle follows, so the flag has to reach the root within the call that sets it.
  runtime().setIsInit(true);
  EXPECT_TRUE(root_->appIsInit());
}

}  // namespace
}  // namespace qirvo::shell
