/*
 * Checks the UI context providers, the default dialog presenter and the functions that act through
 * a view context, with no window shown. Tests that read providers make their own
 * ProviderContainer, so an attached navigator or a cached value stays within one test. Results
 * that arrive later are wrapped in probes, and fake contexts take the place of a screen: they
 * record what was shown and let the test answer a dialog.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/logging/memory_log_output.h"
#include "app/ui/ports/invalidate_provider.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/navigator_context.h"
#include "app/ui/ports/user_interface_context.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_ui.h"

namespace qirvo::ui {
namespace {

using state::ProviderContainer;

TEST(UiContext, DialogsBecomeAvailableOnceTheNavigatorIsAttached) {
  ProviderContainer c;
  EXPECT_EQ(c.read(dialogAvailabilityProvider), DialogAvailability::notAttached());
  EXPECT_EQ(c.read(dialogAvailabilityProvider).reason, "navigator not attached yet");
  const UiContext before = c.read(uiContextProvider);
  EXPECT_FALSE(before.availability.available);
  EXPECT_FALSE(before.navigator->isAttached()) << "no window: a detached navigator";

  c.readNotifier(navigatorAttachedProvider)->markAttached();
  EXPECT_EQ(c.read(dialogAvailabilityProvider), DialogAvailability::availableNow());
  // Read again from the container, because `before` is a value taken while the navigator was
  // detached.
  EXPECT_TRUE(c.read(uiContextProvider).availability.available) << "the bundle follows";
}

TEST(UiContext, TheDefaultPresenterDropsRequestsWithAWarning) {
  ProviderContainer c;
  auto presenter = c.read(dialogPresenterProvider);
  // Emptied first, so that the lines counted below come from this test alone.
  shell::viewerLogBuffer().clear();
  presenter->showMessage(QString());
  EXPECT_TRUE(shell::viewerLogBuffer().lines().isEmpty()) << "an empty text does nothing at all";
  presenter->showMessage(QStringLiteral("hello"));
  auto confirm = test::startProbe(presenter->confirm(QStringLiteral("sure?")));
  auto dialog = test::startProbe(presenter->showDialog([](ViewContext&) { return DialogContent{}; }));
  // Checked without running an event loop: with nothing attached, both requests have to complete
  // at once, with no value.
  ASSERT_TRUE(confirm.done() && dialog.done());
  EXPECT_EQ(confirm.value(), std::nullopt);
  EXPECT_EQ(dialog.value(), std::nullopt);
  const QStringList lines = shell::viewerLogBuffer().lines();
  // One line each for "hello", the confirm and the dialog; the empty message adds none.
  ASSERT_EQ(lines.size(), 3);
  for (const QString& line : lines) EXPECT_TRUE(line.endsWith("[NAV] dialog requested without attached context")) << line.toStdString();
}

TEST(UiContext, AppMessagesGoToTheOverlayAboveTheContext) {
  test::RecordingMessageOverlay overlay;
  test::FakeViewContext withOverlay;
  withOverlay.overlay = &overlay;
  showAppMessage(withOverlay, QStringLiteral("Copy success"));
  ASSERT_EQ(overlay.shown.size(), 1u);
  EXPECT_EQ(overlay.shown[0].text, "Copy success");
  EXPECT_TRUE(overlay.shown[0].options.autoDismiss);
  EXPECT_FALSE(overlay.shown[0].options.id);

  test::FakeViewContext bare;
  showAppMessage(bare, QStringLiteral("nowhere"));  // no overlay: nothing, no error
  EXPECT_EQ(overlay.shown.size(), 1u);
}

TEST(UiContext, ShowAppDialogCompletesWithTheDialogsResult) {
  test::FakeViewContext context;
  // Only barrierDismissible is given here, so the canPop check below covers its default.
  auto shown = test::startProbe(showAppDialog(context, {DialogKey::message, {}}, {.barrierDismissible = false}));
  ASSERT_EQ(context.dialogs.size(), 1u);
  EXPECT_FALSE(context.dialogs.front().route.barrierDismissible);
  EXPECT_TRUE(context.dialogs.front().route.canPop);
  EXPECT_FALSE(shown.done());
  context.answer(QVariant(42));
  test::spinUntil([&] { return shown.done(); });
  EXPECT_EQ(shown.value(), QVariant(42));
}

// A screen's context that reaches a given container.
class ContainerContext final : public test::FakeViewContext {
 public:
  // Keeps a reference, so the container has to outlive this context.
  explicit ContainerContext(ProviderContainer& c) : container_(c) {}
  ProviderContainer* providerContainer() const override { return &container_; }

 private:
  ProviderContainer& container_;
};

TEST(InvalidateProvider, TheNextReadBuildsAgainOnlyWhereAContainerIsReached) {
  int builds = 0;
  // The value is the build count itself: 1 on the first read, still 1 when served from the cache,
  // 2 once built again.
  const state::Provider<int> counted{"countedProvider", [&](state::Ref&) { return ++builds; },
                                     state::Lifetime::keepAlive};
  ProviderContainer c;
  EXPECT_EQ(c.read(counted), 1);
  EXPECT_EQ(c.read(counted), 1) << "kept";
  ContainerContext screen(c);
  EXPECT_TRUE(invalidateProvider(screen, counted));
  EXPECT_EQ(c.read(counted), 2) << "built again at its next read";

  test::FakeViewContext detached;
  EXPECT_FALSE(invalidateProvider(detached, counted));
  Navigator navigator;  // not in a QML engine: no container above it
  NavigatorViewContext outside(&navigator);
  EXPECT_EQ(outside.providerContainer(), nullptr);
  EXPECT_FALSE(invalidateProvider(outside, counted));
  // Still 2: neither call that returned false touched the cached value.
  EXPECT_EQ(c.read(counted), 2);
}

}  // namespace
}  // namespace qirvo::ui
