// The account page's own actions: the profile refresh, the logout with its
// confirmation, the user centre with its one-time address, and links, on the
// desktop (browser) and the TV (QR code) layouts.
#include <gtest/gtest.h>

#include "app/account/view/account_page.h"
#include "app/l10n/l10n_locale.h"
#include "app/l10n/messages.h"
#include "app/services/api/api_providers.h"
#include "app/services/update/qr_link_dialog.h"
#include "host/lib/plugins/url_launcher_plugin.h"
#include "tests/app/account/logout/logout_rig.h"
#include "tests/host/host_test_channels.h"
#include "tests/support/async_probe.h"

namespace qirvo::account {
namespace {

using qirvo::test::spinUntil;
using standins::ScenarioJson;

// Wraps data in the success envelope. The code is the string "0", not a number.
ScenarioJson ok(ScenarioJson data) { return {{"success", true}, {"code", "0"}, {"msg", ""}, {"data", std::move(data)}}; }
// Served with HTTP 200 in these tests, so the refusal is carried by the success field and not by
// the status.
ScenarioJson refused(const char* msg) { return {{"success", false}, {"code", "DENIED"}, {"msg", msg}}; }

// A profile in the shape the client parses; the name alone varies, so a test can tell that this
// very answer was stored.
ScenarioJson userInfo(const char* name) {
  return {{"user_id", "10001"}, {"username", name}, {"email", "a@b.c"}, {"class", 1}, {"class_expire", 0},
          {"money", "3"}, {"traffic", {{"total", 100}, {"used", 50}, {"remaining", 50}, {"today_used", 1}}},
          {"node_speedlimit", 0}, {"node_connector", 3}, {"online_ip_count", 1}};
}

// Builds both layouts over one container and one screen, and replaces the two ways out of the app
// with recorders: opened holds what the launcher was given, qrUrls what the QR dialog was given. A
// test runs an action, then checks which of the two lists grew.
class ActionsRig : public test::LogoutRig {
 public:
  // The overrides capture this while the base is still being built, before qrUrls and qrRefresh
  // exist. They may therefore run only once construction is over, when a page action reads the
  // provider.
  ActionsRig()
      : LogoutRig({services::apiClientProvider.overrideWith([this](state::Ref&) { return api; }),
                   logoutUseCaseProvider.overrideWith([this](state::Ref&) { return logout; }),
                   services::qrLinkDialogStatesProvider.overrideWithValue(
                       [this](QString url, std::optional<services::QrLinkRefresh> refresh) {
                         qrUrls.push_back(url);
                         // Keeps the callback of the latest dialog, so a test can press refresh
                         // itself; a dialog without one sets it back to empty.
                         qrRefresh = std::move(refresh);
                         return std::shared_ptr<services::QrLinkDialogState>(std::make_shared<NoState>());
                       })}) {
    l10n::Messages::load(l10n::Locale("en"));
    host::PluginRegistrar registrar{channels, QStringLiteral("UrlLauncherPlugin")};
    host::registerUrlLauncherPlugin(registrar, {[](const QUrl&) { return true; },
                                                [this](const QUrl& url) {
                                                  // Throws before recording, so a failed launch leaves
                                                  // opened empty.
                                                  if (launcherThrows) throw std::runtime_error("launcher gone");
                                                  // Fully encoded, so the expected strings can be
                                                  // compared character by character, with %2F still
                                                  // visible as %2F.
                                                  opened << url.toString(QUrl::FullyEncoded);
                                                  return true;
                                                }});
    // The screen gets its container before the pages are built on it.
    screen->container = container.get();
    page = std::make_unique<AccountPage>(*container, screen);
    tv = std::make_unique<TvAccountPage>(*container, screen);
  }
  // The pages were built on the container and the screen, so they go first, while both still
  // exist, whatever the order of the fields.
  ~ActionsRig() {
    page.reset();
    tv.reset();
  }

  // Sets the answer to the request for a one-time address. A later call takes over from an earlier
  // one, which the refresh test below relies on.
  void webToken(const std::string& webUrl) {
    answer("temp-web-token", "POST", "/client-auth/generate-temp-web-token", 200,
           ok({{"temp_web_token", "one-time-7f3a"}, {"web_url", webUrl}, {"expires_at", 1900000000}}));
  }
  int hits(const std::string& route) const {
    int n = 0;
    // The comparison adds 0 or 1 for an entry, which makes the sum a count.
    for (const auto& e : backend.journal()) n += e.route == route;
    return n;
  }
  // Drives a task to its end on this thread. The assertion leaves this helper and not the calling
  // test, which goes on with its own checks.
  template <class T>
  void run(QCoro::Task<T> task) {
    auto probe = qirvo::test::startProbe(std::move(task));
    ASSERT_TRUE(spinUntil([&] { return probe.done(); }));
    // Throws again whatever the task threw, so an unexpected exception fails the test instead of
    // being lost.
    probe.value();
  }
  // Runs `task` that shows the QR dialog, and closes the dialog once shown.
  void runClosingDialog(QCoro::Task<void> task) {
    auto probe = qirvo::test::startProbe(std::move(task));
    // The task stays suspended as long as its dialog is open, so waiting for its end here would
    // never succeed. First the dialog has to appear, then it is answered, then the task can
    // finish.
    ASSERT_TRUE(spinUntil([&] { return !screen->dialogs.empty(); }));
    EXPECT_EQ(screen->dialogs.front().content.key, ui::DialogKey::scanToVisit);
    // No value means closed without a choice.
    screen->answer(std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return probe.done(); }));
    probe.value();
  }

  // The least a dialog state can be: no view is drawn here, so there is no model to give it.
  struct NoState : services::QrLinkDialogState {
    QObject* dialogModel() override { return nullptr; }
    void dialogClosed() override {}
  };

  host::HostChannels channels{messenger};
  QStringList opened;
  bool launcherThrows = false;
  std::vector<QString> qrUrls;
  std::optional<services::QrLinkRefresh> qrRefresh;
  std::unique_ptr<AccountPage> page;
  std::unique_ptr<TvAccountPage> tv;
};

TEST(AccountPageActions, ARefreshRunsOnceAtATimeAndStoresTheProfile) {
  ActionsRig rig;
  rig.answer("user-info", "GET", "/user/info", 200, ok(userInfo("Mia")));
  int changes = 0;
  rig.page->setOnStateChanged([&] { ++changes; });
  // The task runs up to its first wait as soon as the probe starts it, which is why the flag can
  // be checked on the next line without spinning.
  auto first = qirvo::test::startProbe(rig.page->refreshUserInfo());
  EXPECT_TRUE(rig.page->refreshing());
  // This second call has to end while the first still waits; one hit in the journal below shows
  // that it sent no request.
  rig.run(rig.page->refreshUserInfo());  // a pull while the first runs: nothing
  ASSERT_TRUE(spinUntil([&] { return first.done(); }));
  EXPECT_EQ(rig.hits("user-info"), 1);
  EXPECT_FALSE(rig.page->refreshing());
  // One change when the flag goes up and one when it comes down. The ignored pull adds none; had
  // it run, there would be more.
  EXPECT_EQ(changes, 2);
  // Stops before the dereference below if nothing was stored.
  ASSERT_TRUE(rig.auth->session().userInfo);
  EXPECT_EQ(rig.auth->session().userInfo->username, "Mia");
}

TEST(AccountPageActions, ARefusedOrFailedRefreshShowsNothing) {
  // The false row is a plain refusal. The true row claims success but sends a string where the
  // profile object belongs, so the failure comes from reading the data.
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws);
    ActionsRig rig;
    if (throws)
      rig.answer("user-info", "GET", "/user/info", 200, ScenarioJson{{"success", true}, {"data", "not a profile"}});
    else
      rig.answer("user-info", "GET", "/user/info", 200, refused("no"));
    rig.run(rig.page->refreshUserInfo());
    EXPECT_FALSE(rig.page->refreshing());
    EXPECT_FALSE(rig.auth->session().userInfo);
    EXPECT_TRUE(rig.overlay.texts().empty());
  }
}

TEST(AccountPageActions, APageGoneMidRefreshKeepsItsFlag) {
  ActionsRig rig;
  rig.answer("user-info", "GET", "/user/info", 200, ok(userInfo("Mia")));
  auto run = qirvo::test::startProbe(rig.page->refreshUserInfo());
  // The page leaves after the request has started and before its answer is handled, so the task
  // resumes on an unmounted screen.
  rig.screen->isMounted = false;
  ASSERT_TRUE(spinUntil([&] { return run.done(); }));
  EXPECT_TRUE(rig.page->refreshing()) << "no state change once the page left";
}

// The rows cover a choice of cancel, a dialog closed without a choice, a clean logout and a logout
// whose callback throws.
TEST(AccountPageActions, LogoutAsksFirstAndResetsItsFlagOnEveryPath) {
  const struct {
    const char* name;
    std::optional<QVariant> answer;
    bool logoutFails;
    // True for the failing row too: the session is already gone by the time the callback's error
    // reaches the page.
    bool loggedOut;
    // The error is passed on to the caller and not swallowed, yet loggingOut must still be false
    // afterwards, or the page would stay busy.
    bool rethrows;
  } rows[] = {
      {"cancel", QVariant(false), false, false, false},
      {"closed", std::nullopt, false, false, false},
      {"confirmed", QVariant(true), false, true, false},
      {"failing", QVariant(true), true, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ActionsRig rig;
    // Set before the logout starts, so the failure comes from the logout's own callback.
    if (row.logoutFails) rig.auth->setOnLogout([]() -> QCoro::Task<void> { throw std::runtime_error("root gone"); });
    auto run = qirvo::test::startProbe(rig.page->confirmLogout());
    // The dialog is there at once, without spinning, because nothing is awaited before it is
    // shown.
    ASSERT_EQ(rig.presenter->dialogs.size(), 1u);
    rig.presenter->answerDialog(row.answer);
    ASSERT_TRUE(spinUntil([&] { return run.done(); }));
    if (row.rethrows)
      EXPECT_THROW(run.value(), std::runtime_error);
    else
      run.value();
    EXPECT_FALSE(rig.page->loggingOut());
    EXPECT_EQ(!rig.auth->isLoggedIn(), row.loggedOut);
  }
}

// An existing next is replaced where it stands, so t=1, lang=en and the fragment #top keep their
// places. A missing next is added at the end. A repeated key keeps its last value: a=1&a=2 becomes
// a=2.
TEST(AccountPageActions, TheUserCentreAddressSetsNextInPlace) {
  const struct {
    const char* webUrl;
    // Form-encoded when it becomes the value of next: "/a b~" gives %2Fa+b~, with the slash
    // escaped, the blank turned into + and the tilde left alone.
    const char* path;
    const char* opened;
  } rows[] = {
      {"https://u.test/auth?t=1&next=%2Fold&lang=en#top", "/user", "https://u.test/auth?t=1&next=%2Fuser&lang=en#top"},
      {"https://u.test/auth?a=1&a=2", "/user/shop", "https://u.test/auth?a=2&next=%2Fuser%2Fshop"},
      {"https://u.test/auth", "/a b~", "https://u.test/auth?next=%2Fa+b~"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.webUrl);
    ActionsRig rig;
    rig.webToken(row.webUrl);
    rig.run(rig.page->openUserCenter(QString::fromUtf8(row.path)));
    // Comparing the whole list also shows that one action opened one address.
    EXPECT_EQ(rig.opened, QStringList{QString::fromUtf8(row.opened)});
    EXPECT_TRUE(rig.overlay.texts().empty());
  }
}

TEST(AccountPageActions, TheUserCentreFailures) {
  {
    ActionsRig rig;
    // The server's own text is shown to the user unchanged, and no address is opened.
    rig.answer("temp-web-token", "POST", "/client-auth/generate-temp-web-token", 200, refused("Sign in again"));
    rig.run(rig.page->openUserCenter("/user"));
    EXPECT_TRUE(rig.opened.isEmpty());
    EXPECT_EQ(rig.overlay.texts(), std::vector<QString>{"Sign in again"});
  }
  {
    ActionsRig rig;
    // The request succeeds but the address has a scheme the page won't open. The user sees no
    // message; the refusal goes to the log, which names the scheme and not the address.
    rig.webToken("file:///etc/passwd?x=1");
    rig.run(rig.page->openUserCenter("/user"));
    EXPECT_TRUE(rig.opened.isEmpty()) << "only http and https leave the app";
    EXPECT_EQ(test::logCount("[USER] Refused to open an address that is not http or https (scheme \"file\")"), 1);
    EXPECT_TRUE(rig.overlay.texts().empty());
  }
  {
    ActionsRig rig;
    // Here the token arrives and the launch itself fails, so the user gets a general text and the
    // cause goes to the log.
    rig.launcherThrows = true;
    // The token is part of the address, so logging the address with the failure would leak it.
    rig.webToken("https://u.test/auth?t=one-time-7f3a");
    rig.run(rig.page->openUserCenter("/user"));
    EXPECT_EQ(rig.overlay.texts(), std::vector<QString>{"Failed to open web page"});
    EXPECT_EQ(test::logCount("[USER] 打开网页失败: "), 1);
    EXPECT_TRUE(test::LoginRig::logHoldsNone({"one-time-7f3a"})) << "the one-time token never reaches the log";
  }
}

TEST(AccountPageActions, OnTvTheUserCentreIsAQrCodeWhoseRefreshFetchesANewAddress) {
  ActionsRig rig;
  // The address carries t=1 and the later one t=2, which lets the checks tell a newly fetched
  // address from a remembered one.
  rig.webToken("https://u.test/auth?t=1");
  rig.runClosingDialog(rig.tv->openUserCenter("/user/ticket/create"));
  ASSERT_EQ(rig.qrUrls, std::vector<QString>{"https://u.test/auth?t=1&next=%2Fuser%2Fticket%2Fcreate"});
  EXPECT_TRUE(rig.opened.isEmpty());
  // Checked before it is called below; calling an empty optional's value would be undefined.
  ASSERT_TRUE(rig.qrRefresh);

  rig.webToken("https://u.test/auth?t=2");
  // Called after the dialog has closed. The callback builds its address from the path of the first
  // call, so next is the same while t changes.
  auto refreshed = qirvo::test::startProbe((*rig.qrRefresh)());
  ASSERT_TRUE(spinUntil([&] { return refreshed.done(); }));
  EXPECT_EQ(refreshed.value(), std::optional<QString>("https://u.test/auth?t=2&next=%2Fuser%2Fticket%2Fcreate"));
  EXPECT_EQ(rig.hits("temp-web-token"), 2) << "each refresh asks for a new one-time token";

  // A refused refresh yields no address but still shows the server's text.
  rig.answer("temp-web-token", "POST", "/client-auth/generate-temp-web-token", 200, refused("Too many"));
  auto refusedRefresh = qirvo::test::startProbe((*rig.qrRefresh)());
  ASSERT_TRUE(spinUntil([&] { return refusedRefresh.done(); }));
  EXPECT_EQ(refusedRefresh.value(), std::nullopt) << "the dialog keeps its old code";
  EXPECT_EQ(rig.overlay.texts(), std::vector<QString>{"Too many"});
}

TEST(AccountPageActions, LinksOpenInTheBrowserOrAsQrCode) {
  ActionsRig rig;
  rig.run(rig.page->openUrl("https://site.test/privacy"));
  EXPECT_EQ(rig.opened, QStringList{"https://site.test/privacy"});
  // The same address goes to the other recorder on the TV layout, and unlike the user centre's it
  // is passed on without a next.
  rig.runClosingDialog(rig.tv->openUrl("https://site.test/privacy"));
  EXPECT_EQ(rig.qrUrls, std::vector<QString>{"https://site.test/privacy"});
  EXPECT_FALSE(rig.qrRefresh) << "a plain link offers no refresh";
}

}  // namespace
}  // namespace qirvo::account
