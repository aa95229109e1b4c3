// The login page's state over recorded seams: the site-code field and its
// late filling, the site-code check, the QR dialog, "Register now" and the
// secure-store repair.
#include <gtest/gtest.h>

#include <deque>

#include "app/account/view/login_page.h"
#include "app/l10n/messages.h"
#include "app/services/external_url/external_url.h"
#include "app/state/async/completer.h"
#include "app/state/async/fake_time.h"
#include "app/state/async/spawn_guarded.h"
#include "tests/app/account/account_log.h"

namespace qirvo::account {
namespace {

// Answers the login page's dependencies from a test. An asynchronous call parks on a completer, so
// the page stays suspended at that exact point until the test completes it; this is what lets a
// test look at the state in between. The lambdas from deps() capture this, so the rig must outlive
// the page and must not be moved.
struct LoginRig {
  async::FakeTime time;
  QString storedCode;
  QString registerUrl = QStringLiteral("https://site.test/register");
  bool connectionFailure = false;
  // A single completer rather than a queue, so a rig can answer the repair question only once.
  async::Completer<bool> needsRepairAnswer;
  std::deque<async::Completer<std::optional<bool>>> confirms;
  std::deque<async::Completer<std::optional<bool>>> repairs;
  std::deque<async::Completer<bool>> siteCodes;
  std::vector<QString> sentCodes;
  std::vector<QString> messages;
  std::vector<QString> pageMessages;
  int webLogins = 0;
  int qrDialogs = 0;
  std::deque<async::Completer<bool>> qrCloses;
  std::vector<QString> qrLinks;
  std::vector<QUrl> opened;
  bool tv = false;

  // Most answers are read from the rig when the page asks, so changing registerUrl or
  // connectionFailure later still takes effect. tv is copied here, so it must be set before this
  // call.
  LoginPageDependencies deps() {
    LoginPageDependencies d;
    d.siteCode = [this] { return storedCode; };
    d.browserRegisterUrl = [this] { return registerUrl; };
    d.hasConnectionFailure = [this] { return connectionFailure; };
    d.needsRepair = [this]() -> QCoro::Task<bool> {
      auto f = needsRepairAnswer.future();
      co_return co_await f;
    };
    d.guardedRepair = [this]() -> QCoro::Task<std::optional<bool>> {
      repairs.emplace_back();
      // The future is kept in the coroutine's own frame, because answer() pops the queue's element
      // before the waiting call resumes.
      auto f = repairs.back().future();
      co_return co_await f;
    };
    d.confirm = [this](QString, QString, QString) -> QCoro::Task<std::optional<bool>> {
      confirms.emplace_back();
      auto f = confirms.back().future();
      co_return co_await f;
    };
    d.showMessage = [this](const QString& t) { messages.push_back(t); };
    d.showPageMessage = [this](const QString& t) { pageMessages.push_back(t); };
    d.setSiteCode = [this](QString code) -> QCoro::Task<bool> {
      sentCodes.push_back(code);
      siteCodes.emplace_back();
      auto f = siteCodes.back().future();
      co_return co_await f;
    };
    d.pushWebLogin = [this] { ++webLogins; };
    d.showQrLogin = [this]() -> QCoro::Task<void> {
      ++qrDialogs;
      qrCloses.emplace_back();
      auto f = qrCloses.back().future();
      co_await f;
    };
    d.showQrLink = [this](QString url) -> QCoro::Task<void> {
      qrLinks.push_back(url);
      co_return;
    };
    d.canOpenExternalUrl = [](QUrl url) -> QCoro::Task<bool> { co_return url.isValid(); };
    d.openExternalUrl = [this](QUrl url) -> QCoro::Task<bool> {
      // Refuses by exception, as distinct from returning false. The check above accepts any valid
      // address, so "file:/x" passes canOpenExternalUrl and is stopped only here.
      if (!services::isExternalWebUrl(url)) throw services::ExternalUrlRefusedError("refused");
      opened.push_back(url);
      co_return true;
    };
    d.isTV = tv;
    return d;
  }
  // Completes the oldest waiting call and flushes, so the page's follow-up work has run on return.
  // On an empty queue the assertion leaves only this helper; the calling test goes on with a
  // failure recorded.
  template <class C, class V>
  void answer(std::deque<C>& q, V v) {
    ASSERT_FALSE(q.empty());
    C c = q.front();
    // Popped before completing, since the resumed page may add a new call to the same queue.
    q.pop_front();
    c.complete(std::move(v));
    time.flush();
  }
};

// Returns once the task is finished or is waiting for an answer, so a caller must not take the
// return as completion.
void run(LoginRig& rig, QCoro::Task<void> task) {
  async::spawnGuarded(std::move(task), "test");
  rig.time.flush();
}

class LoginPageTest : public ::testing::Test {
 protected:
  LoginRig rig;
  const l10n::Messages m{};
  std::unique_ptr<LoginPageState> start() {
    auto page = std::make_unique<LoginPageState>(rig.deps());
    page->start();
    rig.time.flush();
    return page;
  }
};

// A field counts as blank when nothing is left after trimming, and the late code is trimmed too: "
// AB " fills an empty field as "AB", while "   " fills nothing.
TEST_F(LoginPageTest, ALateSiteCodeFillsOnlyABlankField) {
  auto page = start();
  EXPECT_EQ(page->siteCodeText(), QString());
  page->siteCodeChanged(QStringLiteral("   "));
  EXPECT_EQ(page->siteCodeText(), QString());
  page->siteCodeChanged(QStringLiteral(" AB "));
  EXPECT_EQ(page->siteCodeText(), QStringLiteral("AB"));
  page->setSiteCodeText(QStringLiteral("typed"));
  page->siteCodeChanged(QStringLiteral("CD"));
  EXPECT_EQ(page->siteCodeText(), QStringLiteral("typed"));
  // Two typed spaces are still blank, so the late "CD" replaces them where it had left "typed"
  // alone.
  page->setSiteCodeText(QStringLiteral("  "));
  page->siteCodeChanged(QStringLiteral("CD"));
  EXPECT_EQ(page->siteCodeText(), QStringLiteral("CD"));
}

TEST_F(LoginPageTest, SiteCodeIsTrimmedAndABlankOneIsNotSent) {
  auto page = start();
  page->setSiteCodeText(QStringLiteral("   "));
  run(rig, page->confirmSiteCode());
  EXPECT_EQ(rig.messages, std::vector<QString>{m.siteCodeEmpty()});
  EXPECT_TRUE(rig.sentCodes.empty());
  // The spaces are removed before sending: " A " reaches the service as "A".
  page->setSiteCodeText(QStringLiteral(" A "));
  run(rig, page->confirmSiteCode());
  EXPECT_EQ(rig.sentCodes, std::vector<QString>{QStringLiteral("A")});
  // The answer is still outstanding here, so the flag must be up; it drops only once the completer
  // is answered, and the accepted code then opens the web login.
  EXPECT_TRUE(page->confirmingSiteCode());
  rig.answer(rig.siteCodes, true);
  EXPECT_FALSE(page->confirmingSiteCode());
  EXPECT_EQ(rig.webLogins, 1);
}

TEST_F(LoginPageTest, ARefusedSiteCodeIsReportedOnlyWhenTheServiceWasReached) {
  // Each case has its own rig, since the flag differs and the message list and login count must
  // start empty.
  for (const bool connectionFailure : {false, true}) {
    LoginRig r;
    r.connectionFailure = connectionFailure;
    LoginPageState page(r.deps());
    page.start();
    page.setSiteCodeText(QStringLiteral("X"));
    run(r, page.confirmSiteCode());
    r.answer(r.siteCodes, false);
    EXPECT_FALSE(page.confirmingSiteCode());
    EXPECT_EQ(r.webLogins, 0);
    // The refused code stays in the field, so the user can correct it instead of typing it again.
    EXPECT_EQ(page.siteCodeText(), QStringLiteral("X"));
    if (connectionFailure) EXPECT_TRUE(r.messages.empty());
    else EXPECT_EQ(r.messages, std::vector<QString>{m.siteCodeFailed()});
  }
}

TEST_F(LoginPageTest, TwoQuickQrClicksOpenOneDialog) {
  auto page = start();
  run(rig, page->openQrLogin());
  // The first dialog is still open, as its completer has not been answered, so this call must end
  // without showing another.
  run(rig, page->openQrLogin());
  EXPECT_EQ(rig.qrDialogs, 1);
  // Only the completion matters: showQrLogin returns nothing, and the value true is dropped.
  // Closing lowers the flag, which lets the next click open a second dialog.
  rig.answer(rig.qrCloses, true);
  EXPECT_FALSE(page->qrDialogOpen());
  run(rig, page->openQrLogin());
  EXPECT_EQ(rig.qrDialogs, 2);
  rig.answer(rig.qrCloses, true);
}

TEST_F(LoginPageTest, RegisterOpensOnlyWebAddressesAndIsAQrCodeOnTv) {
  auto page = start();
  run(rig, page->openRegister());
  ASSERT_EQ(rig.opened.size(), 1u);
  rig.registerUrl = QStringLiteral("file:/x");
  // Cleared so that the count below covers the refused address alone, not the first, successful
  // opening.
  test::clearLog();
  run(rig, page->openRegister());
  EXPECT_EQ(rig.opened.size(), 1u);
  EXPECT_EQ(test::logCount(QStringLiteral("cannot open")), 1);
  EXPECT_TRUE(rig.messages.empty());

  // The running page copied tv as false, so a second page is built after the change. It shows
  // "file:/x" as a QR code because that path hands the address on without asking the opener.
  rig.tv = true;
  LoginPageState tvPage(rig.deps());
  run(rig, tvPage.openRegister());
  EXPECT_EQ(rig.qrLinks, std::vector<QString>{QStringLiteral("file:/x")});
}

TEST_F(LoginPageTest, RepairDeclinedDoneAndFailed) {
  auto page = start();
  EXPECT_FALSE(page->showRepair());
  // start() left the repair question waiting, so the repair offer stays hidden until this answer
  // arrives.
  rig.needsRepairAnswer.complete(true);
  rig.time.flush();
  EXPECT_TRUE(page->showRepair());

  run(rig, page->repairSecureStorage());
  // Declining ends the flow before guardedRepair is called, hence the empty queue.
  rig.answer(rig.confirms, std::optional<bool>(false));
  EXPECT_TRUE(rig.repairs.empty());

  run(rig, page->repairSecureStorage());
  rig.answer(rig.confirms, std::optional<bool>(true));
  EXPECT_TRUE(page->repairing());
  rig.answer(rig.repairs, std::optional<bool>());  // failed: the guard showed its dialog
  EXPECT_FALSE(page->repairing());
  // An empty result means failure, so the offer stays and the user can try again; only a result of
  // true removes it and shows the restart message.
  EXPECT_TRUE(page->showRepair());
  EXPECT_TRUE(rig.pageMessages.empty());

  run(rig, page->repairSecureStorage());
  rig.answer(rig.confirms, std::optional<bool>(true));
  rig.answer(rig.repairs, std::optional<bool>(true));
  EXPECT_FALSE(page->repairing());
  EXPECT_FALSE(page->showRepair());
  EXPECT_EQ(rig.pageMessages, std::vector<QString>{QStringLiteral("安全存储已重置，请重新启动应用")});
}

TEST_F(LoginPageTest, AGonePageIgnoresLateAnswers) {
  auto page = start();
  page->setSiteCodeText(QStringLiteral("X"));
  run(rig, page->confirmSiteCode());
  // Two calls are waiting at this point: the site-code check and the repair question asked by
  // start(). Both are answered after the page is gone.
  page->dispose();
  rig.answer(rig.siteCodes, false);
  EXPECT_TRUE(rig.messages.empty());
  // Still true because the resumed task must not write to a disposed page; a false here would mean
  // that it had carried on past the await.
  EXPECT_TRUE(page->confirmingSiteCode());
  rig.needsRepairAnswer.complete(true);
  rig.time.flush();
  EXPECT_FALSE(page->needsRepair().has_value());
}

}  // namespace
}  // namespace qirvo::account
