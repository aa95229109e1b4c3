#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/shell/logging/memory_log_output.h"
#include "app/state/async/completer.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/actions/async_guard.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_ui.h"

namespace qirvo::ui {
namespace {

using state::ProviderContainer;
using testing::ElementsAre;
using testing::IsEmpty;

// The log lines of one tag since the fixture started, without their time stamps.
std::vector<std::string> linesTagged(const std::string& tag) {
  std::vector<std::string> out;
  for (const QString& line : shell::viewerLogBuffer().lines()) {
    const std::string s = line.toStdString();
    const auto at = s.find("[" + tag + "] ");
    if (at != std::string::npos) out.push_back(s.substr(at));
  }
  return out;
}

class AsyncGuard : public testing::Test {
 protected:
  AsyncGuard()
      : container_({state::runtimeAppStateProvider.overrideWith(
                        [] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); }),
                    dialogPresenterProvider.overrideWithValue(presenter_)}) {
    shell::viewerLogBuffer().clear();
  }
  void attach() { container_.readNotifier(navigatorAttachedProvider)->markAttached(); }
  bool loading() { return container_.read(state::runtimeAppStateProvider).loading; }
  std::shared_ptr<AsyncActionRunner> runner() { return container_.read(asyncGuardProvider); }
  void settle() { QCoreApplication::processEvents(); }

  std::shared_ptr<test::RecordingDialogPresenter> presenter_ = std::make_shared<test::RecordingDialogPresenter>();
  ProviderContainer container_;
};

QCoro::Task<int> fails(std::string what) {
  throw std::runtime_error(what);
  co_return 0;
}

TEST_F(AsyncGuard, SuccessGivesTheValueAndShowsNothing) {
  attach();
  auto p = test::startProbe(guardAsync(runner(), []() -> QCoro::Task<int> { co_return 7; }));
  ASSERT_TRUE(p.done());
  const Result<int> r = p.value();
  EXPECT_EQ(r, Result<int>::success(7));
  EXPECT_EQ(r.toString(), "Result<int>(data: 7, type: ResultType.success, message: )");
  EXPECT_THAT(presenter_->messages, IsEmpty());
  EXPECT_THAT(linesTagged("ASYNC_GUARD"), IsEmpty());

  auto v = test::startProbe(guardAsync(runner(), []() -> QCoro::Task<void> { co_return; }));
  EXPECT_EQ(v.value().toString(), "Result<void>(data: null, type: ResultType.success, message: )");
}

TEST_F(AsyncGuard, AFailureIsLoggedOnceAndShownOnceWithItsLabel) {
  attach();
  struct Case {
    std::optional<QString> label;
    std::string shown;
  };
  for (const Case& c : {Case{std::nullopt, "boom"}, Case{QStringLiteral("Mode"), "Mode: boom"}}) {
    SCOPED_TRACE(c.shown);
    presenter_->messages.clear();
    shell::viewerLogBuffer().clear();
    auto p = test::startProbe(guardAsync(runner(), [] { return fails("boom"); }, {.label = c.label}));
    ASSERT_TRUE(p.done());
    EXPECT_EQ(p.value(), Result<int>::error("boom")) << "the message is the bare error text";
    EXPECT_THAT(linesTagged("ASYNC_GUARD"), ElementsAre("[ASYNC_GUARD] " + c.shown));
    EXPECT_THAT(presenter_->messages, ElementsAre(QString::fromStdString(c.shown)));
    EXPECT_THAT(linesTagged("DIALOG"), IsEmpty());
  }
}

TEST_F(AsyncGuard, AnErrorThrownBeforeTheActionSuspendsIsGuardedToo) {
  attach();
  auto p = test::startProbe(guardAsync(runner(), []() -> QCoro::Task<int> {
    throw std::logic_error("at once");
  }));
  EXPECT_EQ(p.value().message, "at once");
  EXPECT_THAT(presenter_->messages, ElementsAre("at once"));
}

TEST_F(AsyncGuard, AsADialogTheGuardEndsOnlyAfterTheDialogClosed) {
  attach();
  for (std::optional<bool> answer : {std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>()}) {
    auto p = test::startProbe(
        guardAsync(runner(), [] { return fails("disk full"); }, {.label = QStringLiteral("Sync"), .asMessage = false}));
    settle();
    ASSERT_EQ(presenter_->confirms.size(), 1u);
    EXPECT_EQ(presenter_->confirms.front().message, "disk full");
    EXPECT_EQ(presenter_->confirms.front().title, QStringLiteral("Sync"));
    EXPECT_FALSE(p.done()) << "waits for the dialog";
    presenter_->answerConfirm(answer);
    test::spinUntil([&] { return p.done(); });
    EXPECT_EQ(p.value(), Result<int>::error("disk full"));
  }
  EXPECT_THAT(presenter_->messages, IsEmpty());

  auto untitled = test::startProbe(guardAsync(runner(), [] { return fails("x"); }, {.asMessage = false}));
  settle();
  ASSERT_EQ(presenter_->confirms.size(), 1u);
  EXPECT_EQ(presenter_->confirms.front().title, std::nullopt) << "the presenter's default title";
  presenter_->answerConfirm(true);
  test::spinUntil([&] { return untitled.done(); });
}

TEST_F(AsyncGuard, WithDialogsUnavailableTheFailureIsExplainedNotShown) {
  auto p = test::startProbe(guardAsync(runner(), [] { return fails("boom"); }, {.asMessage = false}));
  ASSERT_TRUE(p.done());
  EXPECT_EQ(p.value().type, ResultType::error);
  EXPECT_THAT(linesTagged("ASYNC_GUARD"), ElementsAre("[ASYNC_GUARD] boom"));
  EXPECT_THAT(linesTagged("DIALOG"), ElementsAre("[DIALOG] skip error dialog: navigator not attached yet"));
  EXPECT_THAT(presenter_->messages, IsEmpty());
  EXPECT_THAT(presenter_->confirmed, IsEmpty());
}

TEST_F(AsyncGuard, ARunnerMadeBeforeTheFirstFrameShowsLaterFailures) {
  auto early = runner();
  auto before = test::startProbe(guardAsync(early, [] { return fails("too early"); }));
  EXPECT_THAT(presenter_->messages, IsEmpty());
  attach();
  auto after = test::startProbe(guardAsync(early, [] { return fails("after the frame"); }));
  ASSERT_TRUE(after.done());
  EXPECT_THAT(presenter_->messages, ElementsAre("after the frame"));
  EXPECT_EQ(runner(), early) << "kept alive: one runner for the container";
}

class PresenterSlot : public state::Notifier<std::shared_ptr<DialogPresenter>> {
 public:
  std::shared_ptr<DialogPresenter> build() override { return std::make_shared<test::RecordingDialogPresenter>(); }
  void set(std::shared_ptr<DialogPresenter> p) { setState(std::move(p)); }
};
const state::NotifierProvider<PresenterSlot> presenterSlot{"presenterSlot", state::Lifetime::keepAlive};

TEST(AsyncGuardPresenter, ThePresenterIsTheOneCurrentAtTheFailure) {
  ProviderContainer c({state::runtimeAppStateProvider.overrideWith(
                           [] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); }),
                       dialogPresenterProvider.overrideWith([](state::Ref& ref) { return ref.watch(presenterSlot); })});
  c.readNotifier(navigatorAttachedProvider)->markAttached();
  auto runner = c.read(asyncGuardProvider);
  auto replacement = std::make_shared<test::RecordingDialogPresenter>();
  c.readNotifier(presenterSlot)->set(replacement);
  auto p = test::startProbe(guardAsync(runner, [] { return fails("boom"); }));
  ASSERT_TRUE(p.done());
  EXPECT_THAT(replacement->messages, ElementsAre("boom"));
}

TEST_F(AsyncGuard, TheLoadingFlagIsRestoredOnEveryPath) {
  attach();
  async::Completer<int> gate;
  auto action = [&]() -> QCoro::Task<int> { co_return co_await gate.future(); };

  auto ok = test::startProbe(guardAsync(runner(), action, {.loading = true}));
  EXPECT_TRUE(loading()) << "on while the action runs";
  gate.complete(1);
  test::spinUntil([&] { return ok.done(); });
  EXPECT_FALSE(loading()) << "after success";

  auto failed = test::startProbe(guardAsync(runner(), [] { return fails("x"); }, {.loading = true}));
  EXPECT_TRUE(failed.done());
  EXPECT_FALSE(loading()) << "after failure";

  presenter_->failWith = "overlay gone";
  auto broken = test::startProbe(guardAsync(runner(), [] { return fails("x"); }, {.loading = true}));
  ASSERT_TRUE(broken.done());
  EXPECT_TRUE(broken.failed<std::runtime_error>()) << "a failure to present reaches the caller";
  EXPECT_FALSE(loading()) << "after a failure of the presentation";
  EXPECT_THAT(linesTagged("ASYNC_GUARD"), testing::SizeIs(2)) << "still logged once each";
}

TEST_F(AsyncGuard, TheFlagStaysOnUntilTheLastOfOverlappingActionsEnds) {
  attach();
  async::Completer<int> first, second;
  auto a = test::startProbe(guardAsync(runner(), [&]() -> QCoro::Task<int> { co_return co_await first.future(); },
                                       {.loading = true}));
  auto b = test::startProbe(guardAsync(runner(), [&]() -> QCoro::Task<int> { co_return co_await second.future(); },
                                       {.loading = true}));
  auto quiet = test::startProbe(guardAsync(runner(), []() -> QCoro::Task<int> { co_return 0; }));
  EXPECT_TRUE(loading()) << "an action without loading leaves the flag alone";
  first.complete(1);
  test::spinUntil([&] { return a.done(); });
  EXPECT_TRUE(loading()) << "the second still runs";
  second.completeError(std::runtime_error("late"));
  test::spinUntil([&] { return b.done(); });
  EXPECT_FALSE(loading());
  EXPECT_EQ(runner()->loadingActions(), 0);
}

TEST_F(AsyncGuard, TheContainerMayGoWhileTheActionRuns) {
  attach();
  async::Completer<int> gate;
  auto p = test::startProbe(guardAsync(
      runner(), [&]() -> QCoro::Task<int> { co_return co_await gate.future(); }, {.loading = true}));
  container_.dispose();
  gate.completeError(std::runtime_error("late"));
  test::spinUntil([&] { return p.done(); });
  EXPECT_EQ(p.value().message, "late");
  EXPECT_THAT(linesTagged("DIALOG"), ElementsAre("[DIALOG] skip error dialog: unavailable"));
  EXPECT_THAT(presenter_->messages, IsEmpty());
}

}  // namespace
}  // namespace qirvo::ui
