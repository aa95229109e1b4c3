/*
 * Tests showing dialogs and messages through a presenter that works only once a frame has ended
 * after the first read of the attached provider and a navigator holds the container's key. The
 * fake frame scheduler lets a test decide when that frame ends. A request then pushes a route, and
 * closing or removing the route, or losing the navigator, answers the caller. Refusals are checked
 * through the shared log buffer, results through probes, mostly after pending events have run.
 */
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "app/state/models/startup_health_check.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/ui/dialogs/dialog_registry.h"
#include "app/ui/ports/app_dialog_presenter.h"
#include "app/ui/ports/late_frame_scheduler.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/navigator_context.h"
#include "app/ui/ports/user_interface_context.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_frame_scheduler.h"
#include "tests/support/fake_ui.h"

namespace qirvo::ui {
namespace {

using state::ProviderContainer;

// Keeps only "[TAG] message" of each line.
std::vector<std::string> tagged() {
  // Cutting from the tag onwards drops whatever the logger puts in front, so expected lines need
  // no time or level. Lines with neither tag are skipped.
  std::vector<std::string> out;
  for (const QString& line : shell::viewerLogBuffer().lines()) {
    const std::string s = line.toStdString();
    for (const char* tag : {"[NAV] ", "[DIALOG] "})
      if (const auto at = s.find(tag); at != std::string::npos) out.push_back(s.substr(at));
  }
  return out;
}

DialogContent content() { return {DialogKey::message, {}}; }

// The log buffer outlives a single test, so it is cleared here; otherwise lines from an earlier
// test would show up in tagged(). Binding the fake scheduler means frames end only when a test
// says so.
class Presenter : public testing::Test {
 protected:
  Presenter() {
    container.read(uiFrameSchedulerProvider)->bind(frames);
    shell::viewerLogBuffer().clear();
  }
  std::shared_ptr<DialogPresenter> presenter() { return container.read(dialogPresenterProvider); }
  // The read must come first: it registers the callback that endFrame() then runs to mark the
  // navigator as attached.
  void firstFrame() {
    container.read(navigatorAttachedProvider);
    frames->endFrame();
  }
  // A navigator that holds the container's key, with its first page.
  void mountNavigator() {
    // Leaves a depth of 1, so a shown dialog makes it 2 and a dialog properly removed brings it
    // back to 1.
    navigator = std::make_unique<Navigator>();
    navigator->setKey(container.read(navigatorKeyProvider).get());
    navigator->push(new Route(RouteOptions{}, QUrl("qrc:/Home.qml")));
  }
  test::AsyncProbe<std::optional<QVariant>> show(DialogRoute route = {}) {
    return test::startProbe(presenter()->showDialog([](ViewContext&) { return content(); }, route));
  }
  // Results of closed routes arrive through the event loop, so tests call this between closing and
  // checking.
  static void settle() { QCoreApplication::processEvents(); }

  std::shared_ptr<test::FakeFrameScheduler> frames = std::make_shared<test::FakeFrameScheduler>();
  ProviderContainer container;
  // Declared last and so destroyed first, while the container whose key it holds still exists.
  std::unique_ptr<Navigator> navigator;
};

TEST_F(Presenter, AttachedOnlyAfterTheFirstFrameFollowingTheFirstRead) {
  EXPECT_FALSE(container.read(navigatorAttachedProvider));
  // The second read below must not register again, so the count stays at 1.
  EXPECT_EQ(frames->pendingCount(), 1u) << "the attach callback is registered once";
  container.read(navigatorAttachedProvider);
  EXPECT_EQ(frames->pendingCount(), 1u);
  frames->endFrame();
  EXPECT_TRUE(container.read(navigatorAttachedProvider));
  EXPECT_EQ(container.read(dialogAvailabilityProvider), DialogAvailability::availableNow());
}

TEST_F(Presenter, RequestsThatCannotBeShown) {
  struct Row {
    const char* when;
    bool frame;
    bool navigatorMounted;
    std::vector<std::string> lines;
  };
  const std::vector<Row> rows = {
      {"before the first frame", false, true, {"[NAV] dialog requested without attached context"}},
      {"attached, no navigator holds the key",
       true,
       false,
       {"[NAV] dialog requested without attached context", "[DIALOG] Skip dialog: navigatorKey not attached"}},
  };
  // Each row gets a container of its own, because being attached would otherwise carry over into
  // the next row.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.when);
    ProviderContainer c;
    auto f = std::make_shared<test::FakeFrameScheduler>();
    c.read(uiFrameSchedulerProvider)->bind(f);
    c.read(navigatorAttachedProvider);
    if (row.frame) f->endFrame();
    Navigator n;
    if (row.navigatorMounted) n.setKey(c.read(navigatorKeyProvider).get());
    // Cleared after the setup, so the lines compared below come from the request alone.
    shell::viewerLogBuffer().clear();
    auto shown = test::startProbe(c.read(dialogPresenterProvider)->showDialog([](ViewContext&) { return content(); }));
    // Done without running events: a refused request is answered at once, and the depth of 0 below
    // shows that no route was pushed.
    ASSERT_TRUE(shown.done());
    EXPECT_EQ(shown.value(), std::nullopt);
    EXPECT_EQ(tagged(), row.lines);
    EXPECT_EQ(n.depth(), 0);
  }
}

TEST_F(Presenter, AnEmptyMessageIsSilent) {
  // Nothing is attached here, and a message with text would log a line in that state. The empty
  // one must be dropped before that check.
  presenter()->showMessage(QString());
  EXPECT_TRUE(shell::viewerLogBuffer().lines().isEmpty());
}

TEST_F(Presenter, MessagesGoToTheOverlayAboveTheNavigator) {
  mountNavigator();
  test::RecordingMessageOverlay overlay;
  navigator->setMessageOverlay(&overlay);
  // A message sent too early is logged and dropped, not kept for later: the overlay receives only
  // the second one.
  presenter()->showMessage(QStringLiteral("too early"));
  firstFrame();
  presenter()->showMessage(QStringLiteral("Copy success"));
  EXPECT_EQ(overlay.texts(), std::vector<QString>{QStringLiteral("Copy success")});
  EXPECT_EQ(tagged(), std::vector<std::string>{"[NAV] dialog requested without attached context"});
}

TEST_F(Presenter, APresenterTakenBeforeTheFirstFrameShowsOnceAttached) {
  // The presenter is taken while unavailable and used after attachment, so it has to look up
  // availability at each call instead of remembering it.
  auto early = presenter();
  EXPECT_FALSE(early->isAvailable());
  mountNavigator();
  firstFrame();
  EXPECT_TRUE(early->isAvailable()) << "it answers the current availability";
  auto shown = test::startProbe(early->showDialog([](ViewContext&) { return content(); }));
  EXPECT_EQ(navigator->depth(), 2);
  navigator->top()->close(QStringLiteral("ok"));
  settle();
  ASSERT_TRUE(shown.done());
  EXPECT_EQ(shown.value(), QVariant(QStringLiteral("ok")));
}

TEST_F(Presenter, DialogsOnTheRootNavigator) {
  mountNavigator();
  firstFrame();
  std::shared_ptr<ViewContext> own;
  auto shown = test::startProbe(presenter()->showDialog([&](ViewContext& c) {
    own = std::shared_ptr<ViewContext>(&c, [](ViewContext*) {});
    EXPECT_TRUE(c.mounted()) << "the builder gets the dialog's own context";
    return content();
  }));
  Route* d = navigator->top();
  EXPECT_EQ(d->component(), dialogComponent(DialogKey::message)) << "the key resolved through the registry";
  EXPECT_TRUE(d->barrierDismissible());
  EXPECT_TRUE(d->canPop());
  // A tap on the barrier closes the route without a value, which reaches the caller as none.
  d->barrierTapped();
  settle();
  ASSERT_TRUE(shown.done());
  EXPECT_EQ(shown.value(), std::nullopt) << "a barrier tap gives none";
  EXPECT_TRUE(tagged().empty());
}

TEST_F(Presenter, AFailingBuilderLeavesNoEmptyDialogBehind) {
  mountNavigator();
  firstFrame();
  bool sawItsRoute = false;
  auto shown = test::startProbe(presenter()->showDialog([&](ViewContext& c) -> DialogContent {
    // The builder runs after its route is pushed, which gives it a mounted context of its own.
    // That order is also why a throwing builder would leave an empty dialog unless the route is
    // taken off again.
    sawItsRoute = c.mounted() && navigator->depth() == 2;
    throw std::runtime_error("no content");
  }));
  settle();
  EXPECT_TRUE(sawItsRoute);
  ASSERT_TRUE(shown.done());
  EXPECT_TRUE(shown.failed<std::runtime_error>()) << "the caller hears the failure";
  ASSERT_EQ(navigator->depth(), 1) << "no empty modal is left on the stack";
  EXPECT_EQ(navigator->top()->component(), QUrl("qrc:/Home.qml"));
}

TEST_F(Presenter, ContextsOfRemovedRoutesAndGoneNavigators) {
  mountNavigator();
  firstFrame();
  ViewContextPtr root = container.read(navigatorHandleProvider)->context();
  ASSERT_TRUE(root);
  auto shown = show();
  Route* d = navigator->top();
  // Built by hand on the dialog's route, so it can be questioned after that route has been
  // removed.
  NavigatorViewContext dialogContext(navigator.get(), d, d);
  EXPECT_TRUE(dialogContext.mounted());
  navigator->remove(d);
  settle();
  EXPECT_FALSE(dialogContext.mounted()) << "a removed route's context is no longer mounted";
  ASSERT_TRUE(shown.done());
  EXPECT_EQ(shown.value(), std::nullopt);

  auto pending = show();
  // A dialog still open when its navigator is destroyed must be answered too, or its caller would
  // wait forever.
  navigator.reset();
  settle();
  ASSERT_TRUE(pending.done());
  EXPECT_EQ(pending.value(), std::nullopt) << "the navigator went away";
  EXPECT_FALSE(root->mounted());
  EXPECT_FALSE(container.read(navigatorHandleProvider)->isAttached());
  // The context taken earlier outlives its navigator; a push on it answers none immediately,
  // without running events.
  auto late = test::startProbe(root->pushDialog(content(), {}));
  ASSERT_TRUE(late.done());
  EXPECT_EQ(late.value(), std::nullopt);
}

// A key the registry has no component for, shown either way (content given,
// content built on the dialog's route): nothing stays on the stack, the caller
// gets none, and one line says why.
TEST_F(Presenter, AKeyWithoutAComponentShowsNothingAndLogsOneLine) {
  mountNavigator();
  firstFrame();
  // The number of keys, cast back to a key, serves as one the registry does not know; the
  // assertion below confirms it.
  const auto unknown = static_cast<DialogKey>(enums::enumCount<DialogKey>());
  ASSERT_FALSE(dialogComponent(unknown));
  ViewContextPtr root = container.read(navigatorHandleProvider)->context();
  ASSERT_TRUE(root);
  for (const bool built : {false, true}) {
    // Cleared for both ways, so each must log exactly one line. In the built case the route is
    // already on the stack when the key turns out to be unknown and has to be removed.
    shell::viewerLogBuffer().clear();
    auto shown = built ? test::startProbe(presenter()->showDialog([&](ViewContext&) {
      return DialogContent{unknown, {}};
    }))
                       : test::startProbe(showAppDialog(*root, DialogContent{unknown, {}}));
    settle();
    ASSERT_TRUE(shown.done()) << built;
    EXPECT_EQ(shown.value(), std::nullopt);
    EXPECT_EQ(navigator->depth(), 1) << "no empty modal is left on the stack";
    EXPECT_EQ(tagged(), std::vector<std::string>{"[NAV] No dialog component for " + enums::enumText(unknown) +
                                                 ": the dialog is not shown"});
  }
}

TEST_F(Presenter, ConfirmAnswersTrueFalseOrNone) {
  mountNavigator();
  firstFrame();
  for (const std::optional<QVariant>& answer : {std::optional<QVariant>(true), std::optional<QVariant>(false),
                                                std::optional<QVariant>()}) {
    // Only the message is given, so the title and both labels checked below are the defaults.
    auto asked = test::startProbe(presenter()->confirm(QStringLiteral("sure?")));
    Route* d = navigator->top();
    EXPECT_EQ(d->component(), dialogComponent(DialogKey::confirm));
    EXPECT_EQ(d->properties().value("message"), "sure?");
    EXPECT_EQ(d->properties().value("title"), "tip");
    EXPECT_EQ(d->properties().value("confirmLabel"), "Confirm");
    EXPECT_EQ(d->properties().value("cancelLabel"), "Cancel");
    // No answer is sent as an invalid QVariant, which must come back as none and not as false: a
    // dismissed question differs from a refused one.
    d->close(answer.value_or(QVariant()));
    settle();
    ASSERT_TRUE(asked.done());
    EXPECT_EQ(asked.value(), answer ? std::optional<bool>(answer->toBool()) : std::nullopt);
  }
}

TEST_F(Presenter, TheKeyLogsItsDisposal) {
  container.read(navigatorKeyProvider);
  // Disposed by hand, so that the line can be read before the test ends.
  container.dispose();
  bool found = false;
  for (const QString& line : shell::viewerLogBuffer().lines()) found |= line.endsWith("[NAV] navigatorKey disposed");
  EXPECT_TRUE(found);
}

TEST_F(Presenter, TheHealthCheckSeesTheNavigatorThroughTheHandle) {
  // The handle is passed while no navigator exists, and one check object gives both answers, so
  // readiness is looked up at each run.
  state::StartupHealthCheck check([] { return true; }, healthCheckNavigator(container.read(navigatorHandleProvider)));
  EXPECT_FALSE(check.run().navigatorReady);
  mountNavigator();
  EXPECT_TRUE(check.run().navigatorReady);
}

TEST(LateFrameScheduler, CallbacksWaitForTheBindingAndOnlyTheFirstBindingCounts) {
  LateFrameScheduler late;
  int ran = 0;
  late.addPostFrameCallback([&] { ++ran; });
  auto first = std::make_shared<test::FakeFrameScheduler>();
  auto second = std::make_shared<test::FakeFrameScheduler>();
  EXPECT_TRUE(late.bind(first));
  EXPECT_FALSE(late.bind(second));
  // One callback is added before the binding and one after. Binding hands the first over without
  // running it, so the count is still 0 until the bound scheduler ends a frame, and the refused
  // scheduler receives nothing.
  late.addPostFrameCallback([&] { ++ran; });
  EXPECT_EQ(ran, 0);
  first->endFrame();
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(second->pendingCount(), 0u);
}

}  // namespace
}  // namespace qirvo::ui
