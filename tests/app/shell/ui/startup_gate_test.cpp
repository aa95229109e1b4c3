// The start-up gate: which page it lets through, and what its step screen
// shows of the phases the initializer reports.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "app/shell/logging/memory_log_output.h"
#include "app/shell/ui/startup_gate.h"
#include "app/state/stores/flag_notifiers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/ui/dialogs/app_dialog.h"
#include "tests/support/fake_auth_state.h"
#include "tests/support/fake_ui.h"

namespace qirvo::shell {
namespace {

using state::InitPhase;
using state::StartupStep;

// Tests start-up at three levels: the step display fed with phases, the hint chosen for an error
// text, and the gate model over a container whose runtime state and session the tests control. The
// gate tests change state through the notifiers, pump the event loop where the session or a dialog
// needs it, and then read the model. Rendered steps go to a log buffer shared by the whole
// process, so the step test clears it before each case and compares only the tagged lines.
QStringList stepLines() {
  QStringList out;
  // Drops whatever stands before "render " so that log prefixes do not matter. In a tagged line
  // without it, indexOf gives -1 and mid(-1) returns the whole line, which then fails the
  // comparison.
  for (const QString& line : viewerLogBuffer().lines())
    if (line.contains(QStringLiteral("STARTUP_STEP"))) out << line.mid(line.indexOf(QStringLiteral("render ")));
  return out;
}

// The phases are fed in order; the shown step, notice, progress and card are the state after the
// last one, while the lines cover the whole run.
struct StepCase {
  const char* name;
  std::vector<InitPhase> phases;
  StartupStep shown;
  std::optional<StartupStep> notice;
  double progress;
  bool card;
  QStringList lines;
};

TEST(StartupStepDisplay, ShowsOnlyStepsThatMoveTheBarOnAndLatePermissionAsANotice) {
  // In the second case the core step sets the bar to 0.80 and permission, at 0.55, is lower, so it
  // becomes a notice and the bar stays. In the third, preparingApp at 0.90 passes 0.80, so it
  // replaces the step and clears the notice. In the fifth, permission still moves the bar on and
  // is an ordinary step.
  const std::vector<StepCase> cases = {
      {"a lower progress is ignored", {InitPhase::loadingConfig, InitPhase::recoveringDns, InitPhase::syncingData},
       StartupStep::loadingConfig, std::nullopt, 0.45, false, {"render step -> loadingConfig"}},
      {"late permission: notice and card, bar stays",
       {InitPhase::initializingCore, InitPhase::requestingPermission}, StartupStep::initializingCore,
       StartupStep::requestingPermission, 0.80, true,
       {"render step -> initializingCore", "render notice -> requestingPermission"}},
      {"applying config after the notice clears it",
       {InitPhase::initializingCore, InitPhase::requestingPermission, InitPhase::applyingConfig},
       StartupStep::preparingApp, std::nullopt, 0.90, false,
       {"render step -> initializingCore", "render notice -> requestingPermission", "render step -> preparingApp"}},
      {"connecting core after the notice changes nothing",
       {InitPhase::initializingCore, InitPhase::requestingPermission, InitPhase::connectingCore},
       StartupStep::initializingCore, StartupStep::requestingPermission, 0.80, true,
       {"render step -> initializingCore", "render notice -> requestingPermission"}},
      {"permission in order is a step with its card", {InitPhase::syncingData, InitPhase::requestingPermission},
       StartupStep::requestingPermission, std::nullopt, 0.55, true,
       {"render step -> syncingData", "render step -> requestingPermission"}},
      {"the same step again logs nothing", {InitPhase::pending, InitPhase::completed, InitPhase::completed},
       StartupStep::completed, std::nullopt, 1.0, false, {"render step -> completed"}},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    viewerLogBuffer().clear();
    // A fresh display for each case, since the progress reached by one would hold back the steps
    // of the next.
    StartupStepDisplay display(StartupStep::initializing);
    // Phases and steps are different sets: applyingConfig, for instance, is shown as preparingApp.
    for (InitPhase phase : c.phases) display.onStepChanged(state::startupStepOf(phase));
    EXPECT_EQ(display.shown(), c.shown);
    EXPECT_EQ(display.notice(), c.notice);
    EXPECT_DOUBLE_EQ(startupStepProgress(display.shown()), c.progress);
    EXPECT_EQ(display.permissionCard(), c.card);
    // Compares the full list, so a step rendered twice fails as well as a missing one.
    EXPECT_EQ(stepLines(), c.lines);
  }
}

TEST(StartupErrorHint, NamesTheMissingFileOrTheSecuritySoftware) {
  // These two results serve as the expected texts for the table below. The mixed case here,
  // against the lower case in the rows, also shows that matching ignores case.
  const QString missing = startupErrorHint(QStringLiteral("No Such File or directory"));
  const QString blocked = startupErrorHint(QStringLiteral("Access is denied."));
  EXPECT_TRUE(missing.startsWith(QStringLiteral("Recommended fix: QirvoVPNCore.exe may have been quarantined")));
  EXPECT_TRUE(blocked.startsWith(QStringLiteral("Recommended fix: restore and allow")));
  struct Row {
    const char* error;
    // Points at one of the three local strings, which outlive the loop.
    const QString* hint;
  };
  const QString none;
  for (const Row& row : std::vector<Row>{{"系统找不到指定的路径。", &missing},
                                         {"cannot find the file specified", &missing},
                                         // The missing file wins over the security words.
                                         {"permission denied: no such file", &missing},
                                         {"检测到病毒", &blocked},
                                         {"Blocked by Security Software", &blocked},
                                         {"potentially unwanted software", &blocked},
                                         {"connection refused", &none},
                                         {"", &none}}) {
    SCOPED_TRACE(row.error);
    EXPECT_EQ(startupErrorHint(QString::fromUtf8(row.error)), *row.hint);
  }
}

class StartupGate : public testing::Test {
 protected:
  // Can be called again within a test: the container is replaced, and the same model is attached
  // to the new one.
  void make(std::optional<account::AuthState> auth) {
    container_ = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        state::runtimeAppStateProvider.overrideWith(
            [] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); }),
        test::authStateOverride(std::move(auth))});
    model_.setViewContext(context_);
    model_.attach(*container_);
  }
  // Looked up on each call, because make() may have replaced the container since the last one.
  state::RuntimeAppState& runtime() { return *container_->readNotifier(state::runtimeAppStateProvider); }
  void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  std::shared_ptr<test::FakeViewContext> context_ = std::make_shared<test::FakeViewContext>();
  std::unique_ptr<state::ProviderContainer> container_;
  // Declared after the container, so it is destroyed before the container it is attached to.
  StartupGateModel model_;
};

TEST_F(StartupGate, LetsTheHomePageThroughOnlyOnceInitialisedAndSignedIn) {
  struct Row {
    const char* name;
    std::optional<account::AuthState> auth;
    StartupGateModel::View view;
  };
  for (const Row& row : std::vector<Row>{{"token", test::signedInState(), StartupGateModel::Home},
                                         {"no token", account::AuthState{}, StartupGateModel::Login}}) {
    SCOPED_TRACE(row.name);
    make(row.auth);
    settle();
    EXPECT_EQ(model_.view(), StartupGateModel::Screen);
    // Completed alone only shows the full bar.
    runtime().setInitPhase(InitPhase::completed);
    EXPECT_EQ(model_.view(), StartupGateModel::Screen);
    EXPECT_EQ(model_.stepText(), QStringLiteral("Loading complete"));
    // This flag opens the gate, not the completed phase. Once it is set the session decides: a
    // token leads to Home, none to Login.
    runtime().setIsInit(true);
    settle();
    EXPECT_EQ(model_.view(), row.view);
    // Back to not initialised: the screen again.
    runtime().setIsInit(false);
    EXPECT_EQ(model_.view(), StartupGateModel::Screen);
  }
}

// A stored session that cannot be read.
class FailingAuthState : public account::AuthStateNotifier {
 public:
  // Stays suspended until the test completes the gate, which holds the session in its loading
  // state for as long as needed, and then fails.
  QCoro::Task<account::AuthState> build() override {
    co_await gate.future();
    throw std::runtime_error("unreadable session");
  }
  async::Completer<void> gate;
};

TEST_F(StartupGate, ShowsASpinnerWhileTheSessionLoadsAndLoginWhenItFailed) {
  // The test keeps its own pointer so that it can release the gate after the provider has taken
  // the notifier.
  auto failing = std::make_shared<FailingAuthState>();
  container_ = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
      state::runtimeAppStateProvider.overrideWith(
          [] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); }),
      account::authStateProvider.overrideWith([failing] { return failing; })});
  model_.attach(*container_);
  // With initialisation out of the way, the unfinished session is the only thing left to wait for,
  // hence Loading and not Screen.
  runtime().setIsInit(true);
  settle();
  EXPECT_EQ(model_.view(), StartupGateModel::Loading);
  // Resumes build(), which throws; the gate treats a failed session like a missing one and shows
  // Login.
  failing->gate.complete();
  settle();
  EXPECT_EQ(model_.view(), StartupGateModel::Login);
}

TEST_F(StartupGate, ATokenRefreshKeepsThePage) {
  make(test::signedInState("a"));
  runtime().setIsInit(true);
  settle();
  ASSERT_EQ(model_.view(), StartupGateModel::Home);
  // Created only after Home is reached, so it counts nothing but changes caused by the refresh. A
  // brief detour through Loading would show up here even if the view ended on Home.
  QSignalSpy changed(&model_, &StartupGateModel::viewChanged);
  // The cast is unchecked and holds only because make() installed the fake notifier through
  // authStateOverride.
  static_cast<test::FakeAuthStateNotifier*>(container_->readNotifier(account::authStateProvider).get())
      ->set(test::signedInState("b"));
  settle();
  EXPECT_EQ(model_.view(), StartupGateModel::Home);
  EXPECT_EQ(changed.count(), 0);
}

TEST_F(StartupGate, AnUpdateBadgeSetBeforeTheHomePageShowsIsKeptForIt) {
  make(account::AuthState{});
  // The initializer's update check, while the step screen shows.
  container_->readNotifier(state::showUpdateBadgeProvider)->set();
  settle();
  runtime().setIsInit(true);
  settle();
  ASSERT_EQ(model_.view(), StartupGateModel::Login);
  EXPECT_TRUE(container_->read(state::showUpdateBadgeProvider));
  // Signed in: the home page, built as the view changes, watches it from here on.
  state::ProviderSubscription home;
  // Subscribes inside the signal, in the same turn as the view change. Waiting until after
  // settle() could leave the flag without a listener for a moment, and it would be dropped.
  QObject::connect(&model_, &StartupGateModel::viewChanged, [&] {
    if (model_.view() == StartupGateModel::Home)
      home = container_->listen(state::showUpdateBadgeProvider, [](const bool*, const bool&) {});
  });
  static_cast<test::FakeAuthStateNotifier*>(container_->readNotifier(account::authStateProvider).get())
      ->set(test::signedInState());
  settle();
  ASSERT_EQ(model_.view(), StartupGateModel::Home);
  EXPECT_TRUE(container_->read(state::showUpdateBadgeProvider));
  // Unwatched on the home page it goes, as an auto-dispose flag does.
  home.close();
  settle();
  EXPECT_FALSE(container_->read(state::showUpdateBadgeProvider));
}

TEST_F(StartupGate, ErrorPanelAndItsDnsButtons) {
  make(account::AuthState{});
  struct Row {
    const char* error;
    bool panel;
    bool buttons;
  };
  // A blank message counts as no error, the DNS recovery text brings panel and buttons, and
  // another failure brings the panel alone. The rows run on one model, so the last also checks
  // that the buttons go away again.
  for (const Row& row : std::vector<Row>{{"   ", false, false},
                                         {"macOS DNS 残留恢复失败，启动已暂停", true, true},
                                         {"应用初始化失败: boom", true, false}}) {
    SCOPED_TRACE(row.error);
    runtime().setStartupErrorMessage(std::string(row.error));
    // Read without settling: the model must follow the message within the setter's call.
    EXPECT_EQ(model_.errorPanel(), row.panel);
    EXPECT_EQ(model_.dnsActions(), row.buttons);
  }
}

TEST_F(StartupGate, ADismissedSkipDialogDoesNothing) {
  make(account::AuthState{});
  runtime().setStartupErrorMessage(std::string("macOS DNS 残留恢复失败，启动已暂停"));
  // Watches from before the request, so busy going on and off again would be counted, which the
  // final value alone would hide.
  QSignalSpy busy(&model_, &StartupGateModel::busyChanged);
  model_.skipStep();
  settle();
  ASSERT_EQ(context_->dialogs.size(), 1u);
  auto* dialog = qobject_cast<ui::AppDialogModel*>(
      context_->dialogs.front().content.properties.value(QStringLiteral("dialogModel")).value<QObject*>());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->title(), QString::fromUtf8("跳过 DNS 恢复"));
  ASSERT_EQ(dialog->actions().size(), 2u);
  EXPECT_EQ(dialog->actions()[0].label, QString::fromUtf8("取消"));
  EXPECT_EQ(dialog->actions()[1].label, QString::fromUtf8("确定跳过"));
  EXPECT_TRUE(context_->dialogs.front().content.properties.value(QStringLiteral("message")).toString().contains(
      QString::fromUtf8("223.5.5.5")));
  // An empty answer means that the dialog went away with neither button pressed, and it must not
  // start the skip.
  context_->answer(std::nullopt);
  settle();
  EXPECT_EQ(busy.count(), 0);
  EXPECT_FALSE(model_.busy());
}

}  // namespace
}  // namespace qirvo::shell
