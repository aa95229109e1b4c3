#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include "app/shell/logging/memory_log_output.h"
#include "app/state/async/fake_time.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/actions/async_guard.h"
#include "app/ui/messages/app_message_overlay_state.h"
#include "app/ui/ports/user_interface_context.h"
#include "tests/support/async_probe.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/navigator_context.h"

namespace qirvo::ui {
namespace {

using namespace std::chrono_literals;

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override { shell::viewerLogBuffer().clear(); }
  std::vector<QString> texts() const {
    std::vector<QString> out;
    for (const AppMessage& m : overlay.visible()) out.push_back(m.text);
    return out;
  }
  std::vector<QString> queuedTexts() const {
    std::vector<QString> out;
    for (const AppMessage& m : overlay.queued()) out.push_back(m.text);
    return out;
  }
  QStringList msgLines() const { return shell::viewerLogBuffer().lines().filter("[MSG]"); }

  async::FakeTime time;
  AppMessageOverlayState overlay{time};
  QAbstractItemModelTester tester{&overlay, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(OverlayTest, TheFourthWaitsUntilTheFirstHasLeftItsExit) {
  overlay.show("a");
  time.advance(100ms);
  for (const char* t : {"b", "c", "d"}) overlay.show(QString::fromLatin1(t));
  EXPECT_EQ(texts(), (std::vector<QString>{"a", "b", "c"}));
  EXPECT_EQ(queuedTexts(), (std::vector<QString>{"d"}));
  time.advance(2900ms);
  EXPECT_TRUE(overlay.isRemoving(overlay.visible()[0].id)) << "the first plays its exit";
  EXPECT_EQ(overlay.visible().size(), 3u) << "a leaving card still counts";
  time.advance(259ms);
  EXPECT_EQ(queuedTexts(), (std::vector<QString>{"d"}));
  time.advance(1ms);
  EXPECT_EQ(texts(), (std::vector<QString>{"b", "c", "d"})) << "at 3.26 s after the first";
  EXPECT_TRUE(overlay.queued().empty());
  EXPECT_EQ(overlay.rowCount(), 3);
  EXPECT_EQ(overlay.data(overlay.index(2), AppMessageOverlayState::TextRole), "d");
}

TEST_F(OverlayTest, AnEqualTextCountsUpWithAFreshTimer) {
  const QString id = overlay.show("Copy success");
  time.advance(2000ms);
  EXPECT_EQ(overlay.show("Copy success"), id);
  EXPECT_EQ(overlay.repeatCount(id), 2);
  EXPECT_EQ(overlay.data(overlay.index(0), AppMessageOverlayState::CountRole), 2);
  time.advance(2999ms);
  EXPECT_FALSE(overlay.isRemoving(id)) << "3 s from the merge, not from the first show";
  EXPECT_EQ(overlay.show("Copy success"), id);
  EXPECT_EQ(overlay.repeatCount(id), 3);
  EXPECT_EQ(overlay.visible().size(), 1u);
  EXPECT_EQ(msgLines().size(), 3) << "every show is logged";
  EXPECT_TRUE(msgLines()[0].endsWith("message: Copy success"));
}

TEST_F(OverlayTest, AMergeRevivesALeavingCard) {
  const QString id = overlay.show("x");
  time.advance(3100ms);
  ASSERT_TRUE(overlay.isRemoving(id));
  overlay.show("x");
  EXPECT_FALSE(overlay.isRemoving(id));
  time.advance(500ms);
  EXPECT_EQ(overlay.visible().size(), 1u) << "the exit was cancelled";
  EXPECT_EQ(overlay.repeatCount(id), 2);
}

TEST_F(OverlayTest, AnEqualQueuedMessageCountsUpInTheQueue) {
  for (const char* t : {"a", "b", "c", "d"}) overlay.show(QString::fromLatin1(t));
  const QString queued = overlay.queued().front().id;
  EXPECT_EQ(overlay.show("d"), queued);
  EXPECT_EQ(overlay.queued().size(), 1u) << "no second d";
  EXPECT_EQ(overlay.repeatCount(queued), 2);
}

TEST_F(OverlayTest, AMessageThatStaysIsNeverMergedInto) {
  const QString stays = overlay.show("Updating", {.autoDismiss = false});
  time.advance(10s);
  EXPECT_EQ(overlay.visible().size(), 1u) << "stays until dismissed";
  const QString second = overlay.show("Updating");
  EXPECT_NE(second, stays);
  EXPECT_EQ(overlay.visible().size(), 2u);
  EXPECT_EQ(overlay.repeatCount(stays), 1);
}

TEST_F(OverlayTest, AGivenIdReplacesInPlaceAndCancelsTheExit) {
  overlay.show("a");
  const QString id = overlay.show("b", {.id = QStringLiteral("asset-update-progress")});
  EXPECT_EQ(id, "asset-update-progress");
  overlay.show("c");
  overlay.show("b");  // merged: count 2
  EXPECT_EQ(overlay.repeatCount(id), 2);
  time.advance(3100ms);
  ASSERT_TRUE(overlay.isRemoving(id));
  EXPECT_EQ(overlay.show("b2", {.id = id}), id);
  EXPECT_EQ(texts(), (std::vector<QString>{"a", "b2", "c"})) << "same place";
  EXPECT_EQ(overlay.repeatCount(id), 1) << "the badge goes";
  EXPECT_FALSE(overlay.isRemoving(id));
  time.advance(2900ms);
  const std::vector<QString> now = texts();
  EXPECT_NE(std::ranges::find(now, QString("b2")), now.end()) << "a fresh 3 s";
}

TEST_F(OverlayTest, AGivenIdOfAQueuedMessageReplacesItInTheQueue) {
  for (const char* t : {"a", "b", "c"}) overlay.show(QString::fromLatin1(t));
  overlay.show("d", {.id = QStringLiteral("q")});
  overlay.show("e");
  overlay.show("d2", {.id = QStringLiteral("q")});
  EXPECT_EQ(queuedTexts(), (std::vector<QString>{"d2", "e"}));
  EXPECT_EQ(overlay.repeatCount("q"), 1);
}

TEST_F(OverlayTest, DismissingAQueuedMessageRemovesItWithoutAnExit) {
  for (const char* t : {"a", "b", "c", "d"}) overlay.show(QString::fromLatin1(t));
  const QString queued = overlay.queued().front().id;
  const int published = overlay.publishedCount();
  overlay.dismiss(queued);
  EXPECT_TRUE(overlay.queued().empty());
  EXPECT_EQ(overlay.repeatCount(queued), 0);
  EXPECT_EQ(overlay.publishedCount(), published) << "nothing visible changed";
  overlay.dismiss("no-such-id");
  EXPECT_EQ(overlay.publishedCount(), published);
  EXPECT_EQ(overlay.visible().size(), 3u);
}

TEST_F(OverlayTest, DismissingAVisibleMessagePlaysItsExit) {
  const QString id = overlay.show("a");
  overlay.dismiss(id);
  EXPECT_TRUE(overlay.isRemoving(id));
  EXPECT_EQ(overlay.data(overlay.index(0), AppMessageOverlayState::RemovingRole), true);
  time.advance(260ms);
  EXPECT_TRUE(overlay.visible().empty());
}

TEST_F(OverlayTest, ASwipeRemovesAtOnceAndLetsTheNextIn) {
  for (const char* t : {"a", "b", "c", "d"}) overlay.show(QString::fromLatin1(t));
  overlay.removeNow(overlay.visible()[1].id);
  EXPECT_EQ(texts(), (std::vector<QString>{"a", "c", "d"}));
  time.advance(2999ms);
  EXPECT_EQ(overlay.visible().size(), 3u) << "d's own 3 s started when it came in";
}

TEST_F(OverlayTest, ProgressMessagesAreNeitherLoggedNorMerged) {
  const QString progress =
      overlay.show("Updating assets", {.id = QStringLiteral("asset-update-progress"), .autoDismiss = false,
                                       .showProgress = true, .progress = 1.5});
  EXPECT_TRUE(msgLines().isEmpty());
  EXPECT_EQ(overlay.data(overlay.index(0), AppMessageOverlayState::ProgressRole), 1.0) << "clamped";
  EXPECT_NE(overlay.show("Updating assets"), progress);
  EXPECT_EQ(overlay.visible().size(), 2u);
  EXPECT_EQ(msgLines().size(), 1) << "only the plain one";
}

TEST_F(OverlayTest, EveryChangePublishesOnce) {
  const int start = overlay.publishedCount();
  overlay.show("a");
  EXPECT_EQ(overlay.publishedCount(), start + 1);
  overlay.show("a");
  EXPECT_EQ(overlay.publishedCount(), start + 2);
}

TEST_F(OverlayTest, TheBannerShowsOnlyWhileDialogsAreAvailableAndUntilClosed) {
  overlay.setBannerInputs({"navigatorKey has no context/state during init"}, false, QStringLiteral("navigator not attached yet"));
  EXPECT_FALSE(overlay.bannerShown());
  EXPECT_EQ(overlay.bannerLines().last(), "Dialogs unavailable: navigator not attached yet");
  overlay.setBannerInputs({}, true, std::nullopt);
  EXPECT_FALSE(overlay.bannerShown()) << "no lines";
  overlay.setBannerInputs({"disk full"}, true, std::nullopt);
  EXPECT_TRUE(overlay.bannerShown());
  overlay.dismissBanner();
  EXPECT_FALSE(overlay.bannerShown());
  overlay.setBannerInputs({"disk full", "again"}, true, std::nullopt);
  EXPECT_FALSE(overlay.bannerShown()) << "closed for the life of the overlay";
}

TEST(OverlayNavigator, ContextsOnTheNavigatorAndInnerNavigatorsFindTheOverlay) {
  async::FakeTime time;
  Navigator root;
  Navigator inner;
  NavigatorViewContext rootContext(&root);
  NavigatorViewContext innerContext(&inner);
  EXPECT_EQ(rootContext.messageOverlay(), nullptr);
  {
    AppMessageOverlayState overlay(time);
    overlay.setNavigator(&root);
    inner.inheritMessageOverlay(&root);
    showAppMessage(innerContext, "from a page");
    showAppMessage(rootContext, "from a service");
    EXPECT_EQ(overlay.visible().size(), 2u);
  }
  EXPECT_EQ(rootContext.messageOverlay(), nullptr) << "a destroyed overlay is not reached";
  EXPECT_EQ(innerContext.messageOverlay(), nullptr);
  showAppMessage(innerContext, "nowhere");  // nothing, no error
}

TEST(OverlayNavigator, AGuardedFailureReachesTheOverlayThroughTheAppsPresenter) {
  shell::viewerLogBuffer().clear();
  async::FakeTime time;
  state::ProviderContainer c({state::runtimeAppStateProvider.overrideWith(
      [] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); })});
  Navigator root;
  root.setKey(c.read(navigatorKeyProvider).get());
  AppMessageOverlayState overlay(time);
  overlay.setNavigator(&root);
  auto runner = c.read(asyncGuardProvider);  // before the navigator is attached
  c.readNotifier(navigatorAttachedProvider)->markAttached();
  auto failed = test::startProbe(guardAsync(
      runner, []() -> QCoro::Task<int> { throw std::runtime_error("boom"); co_return 0; },
      {.label = QStringLiteral("Mode"), .loading = true}));
  test::spinUntil([&] { return failed.done(); });
  ASSERT_EQ(overlay.visible().size(), 1u);
  EXPECT_EQ(overlay.visible()[0].text, "Mode: boom");
  EXPECT_FALSE(c.read(state::runtimeAppStateProvider).loading);
}

TEST(CoreEventStream, ItsErrorsAreLoggedAndNothingElse) {
  shell::viewerLogBuffer().clear();
  logCoreEventStreamError(std::make_exception_ptr(std::runtime_error("pipe closed")));
  const QStringList lines = shell::viewerLogBuffer().lines();
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].endsWith("[EVENT] Stream error: pipe closed")) << lines[0].toStdString();
}

}  // namespace
}  // namespace qirvo::ui
