// The app-update announcement from the published configuration to the
// browser: prompts once per version, the forced dialog that never closes, the
// version row, and the update URL reaching the host's opener (http and https
// only) or, on the TV layout, a QR dialog.
#include <gtest/gtest.h>

#include "app/account/view/scan_to_visit_dialog.h"
#include "app/platform/url_launcher_client.h"
#include "app/services/deeplink/deep_link_coordinator.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/services/update/app_update_checker.h"
#include "app/services/update/qr_link_dialog.h"
#include "app/services/update/update_prompt.h"
#include "app/state/derived/view_providers.h"
#include "app/state/persist/persist_providers.h"
#include "app/ui/ports/user_interface_context.h"
#include "host/lib/plugins/url_launcher_plugin.h"
#include "tests/host/host_test_channels.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_ui.h"

namespace qirvo::services {
namespace {

using state::UpdateInfo;

struct Logged {
  CoordinatorLogLevel level;
  QString tag, message;
};

struct Rig {
  explicit Rig(bool tv = false, bool withLauncher = true) {
    if (withLauncher) {
      host::PluginRegistrar registrar{channels, QStringLiteral("UrlLauncherPlugin")};
      host::registerUrlLauncherPlugin(registrar, {[this](const QUrl&) { return handled; },
                                                  [this](const QUrl& url) {
                                                    opened << url.toString();
                                                    return true;
                                                  }});
    }
    navigator->current = screen;
    screen->overlay = &overlay;
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        ui::navigatorHandleProvider.overrideWithValue(navigator),
        ui::uiContextProvider.overrideWithValue(ui::UiContext{navigator, presenter, ui::DialogAvailability::availableNow()}),
        appLinksListenerProvider.overrideWithValue(nullptr),
        state::hostMessengerProvider.overrideWithValue(&messenger),
        state::isTVProvider.overrideWithValue(tv),
        account::scanToVisitDialogStates(),
        deepLinkCoordinatorProvider.overrideWith([this](state::Ref& ref) {
          return std::make_shared<DeepLinkCoordinator>(
              ref.container(),
              DeepLinkCoordinator::Dependencies{
                  .presenter = presenter,
                  .links = nullptr,
                  .log = [this](CoordinatorLogLevel l, const QString& tag, const QString& m) { log.push_back({l, tag, m}); }});
        })});
    screen->container = container.get();
    flow = std::make_unique<UpdatePromptFlow>(*container, container->read(deepLinkCoordinatorProvider));
  }

  void announce(UpdateInfo info, std::string url = "https://example.test/qirvo-2.0.dmg") {
    state::RemoteConfigState s = state::defaultRemoteConfigState();
    s.isRemoteSynced = true;
    s.updateInfo = std::move(info);
    s.updateAction.url = std::move(url);
    container->readNotifier(remoteConfigStateStoreProvider)->publish(s);
  }
  // The content of the oldest open dialog, built as its route would.
  ui::DialogContent dialog() {
    test::FakeViewContext dialogContext;
    return presenter->dialogs.front().builder(dialogContext);
  }
  UpdateDialogController* controller() {
    return qobject_cast<UpdateDialogController*>(dialog().properties.value("controller").value<QObject*>());
  }
  QStringList actionIds() {
    QStringList ids;
    for (const QVariant& a : dialog().properties.value("actions").toList()) ids << a.toMap().value("id").toString();
    return ids;
  }
  void settle() { host::testing::pumpEvents(30); }

  platform::Messenger messenger;
  host::HostChannels channels{messenger};
  bool handled = true;
  QStringList opened;
  std::shared_ptr<test::RecordingDialogPresenter> presenter = std::make_shared<test::RecordingDialogPresenter>();
  std::shared_ptr<test::FakeNavigatorHandle> navigator = std::make_shared<test::FakeNavigatorHandle>();
  std::shared_ptr<test::FakeViewContext> screen = std::make_shared<test::FakeViewContext>();
  test::RecordingMessageOverlay overlay;
  std::vector<Logged> log;
  std::unique_ptr<state::ProviderContainer> container;
  std::unique_ptr<UpdatePromptFlow> flow;
};

UpdateInfo info(bool has, bool force, bool prompt, std::string version = "2.0.0", std::string notes = "") {
  return UpdateInfo{has, force, prompt, std::move(version), std::move(notes)};
}

TEST(UpdatePrompt, PromptsOnlyForAnAnnouncedUpdateThatAsksForIt) {
  struct Row {
    UpdateInfo info;
    bool prompts;
  };
  const Row rows[] = {
      {info(true, false, false), false},  // an update, but neither forced nor prompted
      {info(false, true, true), false},   // no update: the flags count for nothing
      {info(true, false, true), true},
      {info(true, true, false), true},
  };
  for (const Row& row : rows) {
    Rig rig;
    rig.announce(row.info);
    auto check = test::startProbe(rig.flow->checkUpdatePrompt());
    rig.settle();
    EXPECT_EQ(rig.presenter->dialogs.size(), row.prompts ? 1u : 0u) << records::toText(row.info);
    EXPECT_EQ(rig.flow->lastPromptedVersion().has_value(), row.prompts);
  }
}

TEST(UpdatePrompt, UnforcedUpdateWithoutPromptStillShowsOnTheVersionRowWhoseTapOpensTheDismissibleDialog) {
  Rig rig;
  rig.announce(info(true, false, false, "2.0.0", "Faster"));
  const AppVersionRowModel row = AppVersionRowModel::of(rig.container->read(updatePromptProvider).updateInfo,
                                                        QStringLiteral("0.17.5 | release | macos-amd64"));
  EXPECT_EQ(row.badge, AppVersionBadge::newVersionAvailable);
  EXPECT_EQ(row.badgeText, "New Version Available");
  EXPECT_TRUE(row.highlighted);
  EXPECT_EQ(row.title, "Version");
  EXPECT_EQ(row.subtitle, "0.17.5 | release | macos-amd64");

  auto tap = test::startProbe(onAppVersionRowTap(*rig.container, rig.screen));
  ASSERT_EQ(rig.presenter->dialogs.size(), 1u);
  EXPECT_TRUE(rig.presenter->dialogs.front().route.barrierDismissible);
  EXPECT_TRUE(rig.presenter->dialogs.front().route.canPop);
  EXPECT_EQ(rig.dialog().key, ui::DialogKey::update);
  const QVariantMap p = rig.dialog().properties;
  EXPECT_EQ(p.value("title"), "New Version Available");
  EXPECT_EQ(p.value("message"), "Tap to update to version 2.0.0");
  EXPECT_EQ(p.value("releaseNotesTitle"), "Release Notes");
  EXPECT_EQ(p.value("releaseNotes"), "Faster");
  EXPECT_EQ(rig.actionIds(), (QStringList{"cancel", "updateNow"}));
  EXPECT_TRUE(rig.controller()->canPop());

  // Update Now closes the dialog first, then opens the URL.
  rig.presenter->answerDialog(QVariant(QStringLiteral("updateNow")));
  EXPECT_TRUE(test::spinUntil([&] { return tap.done(); }));
  EXPECT_EQ(rig.opened, QStringList{"https://example.test/qirvo-2.0.dmg"});

  // Cancel closes it with nothing opened.
  auto again = test::startProbe(checkForAppUpdate(rig.container->read(appUpdateCheckerProvider), false));
  rig.presenter->answerDialog(QVariant(QStringLiteral("cancel")));
  EXPECT_TRUE(test::spinUntil([&] { return again.done(); }));
  EXPECT_EQ(rig.opened.size(), 1);
}

TEST(UpdatePrompt, ForcedDialogHoldsStartUpRefusesEveryCloseAndStaysOpenAfterUpdateNow) {
  Rig rig;
  rig.announce(info(true, true, false, "3.0.0"));
  auto check = test::startProbe(rig.flow->checkUpdatePrompt());
  rig.settle();
  ASSERT_EQ(rig.presenter->dialogs.size(), 1u);
  EXPECT_FALSE(check.done());  // start-up waits at the prompt
  EXPECT_TRUE(rig.flow->showing());
  EXPECT_FALSE(rig.presenter->dialogs.front().route.barrierDismissible);
  EXPECT_FALSE(rig.presenter->dialogs.front().route.canPop);
  EXPECT_EQ(rig.dialog().properties.value("title"), "Update Required");
  EXPECT_EQ(rig.dialog().properties.value("message"),
            "A new version 3.0.0 is available. Please update to continue using the app.");
  EXPECT_EQ(rig.dialog().properties.value("releaseNotesTitle"), "");
  EXPECT_EQ(rig.actionIds(), QStringList{"updateNow"});
  EXPECT_FALSE(rig.controller()->canPop());

  rig.controller()->activate(QStringLiteral("updateNow"));
  EXPECT_TRUE(test::spinUntil([&] { return rig.opened.size() == 1; }));
  rig.controller()->activate(QStringLiteral("updateNow"));
  EXPECT_TRUE(test::spinUntil([&] { return rig.opened.size() == 2; }));
  EXPECT_EQ(rig.presenter->dialogs.size(), 1u);
  EXPECT_FALSE(check.done());
}

TEST(UpdatePrompt, AChangeOfNotesAloneDoesNotPromptAgainANewVersionDoes) {
  Rig rig;
  rig.flow->listenUpdateInfo();
  rig.flow->listenUpdateInfo();  // once only
  rig.announce(info(true, false, true, "2.0.0", "a"));
  rig.settle();
  ASSERT_EQ(rig.presenter->dialogs.size(), 1u);
  rig.presenter->answerDialog(std::nullopt);  // dismissed
  rig.settle();
  EXPECT_FALSE(rig.flow->showing());

  rig.announce(info(true, false, true, "2.0.0", "b"));
  rig.settle();
  EXPECT_TRUE(rig.presenter->dialogs.empty());

  rig.announce(info(true, false, true, "2.0.1", "b"));
  rig.settle();
  ASSERT_EQ(rig.presenter->dialogs.size(), 1u);
  // While one shows, a further version waits for nothing: no second dialog.
  rig.announce(info(true, false, true, "2.0.2", "b"));
  rig.settle();
  EXPECT_EQ(rig.presenter->dialogs.size(), 1u);
  EXPECT_EQ(rig.flow->lastPromptedVersion(), "2.0.1");
}

TEST(UpdatePrompt, WithoutAnUpdateTheVersionRowTapOnlySaysSo) {
  Rig rig;
  rig.announce(info(false, false, false, ""));
  const AppVersionRowModel row = AppVersionRowModel::of(rig.container->read(updatePromptProvider).updateInfo, "");
  EXPECT_EQ(row.badge, AppVersionBadge::checkUpdate);
  EXPECT_EQ(row.badgeText, "Check for updates");
  EXPECT_FALSE(row.highlighted);
  auto tap = test::startProbe(onAppVersionRowTap(*rig.container, rig.screen));
  EXPECT_TRUE(tap.done());
  EXPECT_TRUE(rig.presenter->dialogs.empty());
  EXPECT_EQ(rig.overlay.texts(), std::vector<QString>{"The current application is already the latest version"});
}

TEST(UpdatePrompt, OnTheTvLayoutUpdateNowShowsTheUrlAsAQrCode) {
  Rig rig(/*tv=*/true);
  rig.announce(info(true, false, true));
  auto now = test::startProbe(rig.container->read(deepLinkCoordinatorProvider)->onUpdateNow(rig.screen));
  ASSERT_EQ(rig.screen->dialogs.size(), 1u);
  EXPECT_EQ(rig.screen->dialogs.front().content.key, ui::DialogKey::scanToVisit);
  const auto* qr = qobject_cast<account::ScanToVisitDialogState*>(
      rig.screen->dialogs.front().content.properties.value("dialogModel").value<QObject*>());
  ASSERT_NE(qr, nullptr);
  EXPECT_EQ(qr->url(), "https://example.test/qirvo-2.0.dmg");
  EXPECT_FALSE(qr->canRefresh()) << "the download link does not expire";
  EXPECT_TRUE(rig.screen->dialogs.front().route.barrierDismissible);
  rig.screen->answer(std::nullopt);
  EXPECT_TRUE(test::spinUntil([&] { return now.done(); }));
  EXPECT_TRUE(rig.opened.isEmpty());
}

TEST(UpdatePrompt, WithoutANavigatorTheVersionCountsAsPromptedAndAWarningIsLogged) {
  Rig rig;
  rig.navigator->current = nullptr;
  rig.announce(info(true, false, true, "2.0.0"));
  auto check = test::startProbe(rig.flow->checkUpdatePrompt());
  rig.settle();
  EXPECT_TRUE(rig.presenter->dialogs.empty());
  ASSERT_EQ(rig.log.size(), 1u);
  EXPECT_EQ(rig.log[0].level, CoordinatorLogLevel::warning);
  EXPECT_EQ(rig.log[0].tag, "UPDATE");
  EXPECT_EQ(rig.log[0].message, "Cannot show update dialog: navigator not attached");
  EXPECT_EQ(rig.flow->lastPromptedVersion(), "2.0.0");
  EXPECT_FALSE(rig.flow->showing());
  rig.navigator->current = rig.screen;
  auto again = test::startProbe(rig.flow->maybeShowUpdateDialog(info(true, false, true, "2.0.0")));
  EXPECT_TRUE(rig.presenter->dialogs.empty());
}

TEST(UpdatePrompt, TheUpdateUrlOpensOnlyAsAWebAddressAndFailuresAreTheUpdateLine) {
  struct Row {
    std::string url;
    bool handled;
    QStringList opened;
    std::vector<QString> messages;  // the presenter's
    QString logged;                 // the UPDATE error line's start, empty: none
  };
  const std::vector<Row> rows = {
      {"", true, {}, {"Download Failed"}, ""},
      {"file:///Applications/Qirvo.app", true, {}, {}, "Failed to open update URL: "},
      {"javascript:alert(1)", true, {}, {}, "Failed to open update URL: "},
      {"https://example.test/a.dmg", true, {"https://example.test/a.dmg"}, {}, ""},
      {"http://example.test/a.dmg", true, {"http://example.test/a.dmg"}, {}, ""},
      {"https://example.test/a.dmg", false, {}, {}, ""},  // the system has no handler: nothing
  };
  for (const Row& row : rows) {
    Rig rig;
    rig.handled = row.handled;
    rig.announce(info(true, false, true), row.url);
    auto now = test::startProbe(rig.container->read(deepLinkCoordinatorProvider)->onUpdateNow(rig.screen));
    EXPECT_TRUE(test::spinUntil([&] { return now.done(); })) << row.url;
    EXPECT_TRUE(now.succeeded()) << row.url;
    EXPECT_EQ(rig.opened, row.opened) << row.url;
    EXPECT_EQ(rig.presenter->messages, row.messages) << row.url;
    if (row.logged.isEmpty()) {
      EXPECT_TRUE(rig.log.empty()) << row.url;
    } else {
      ASSERT_EQ(rig.log.size(), 1u) << row.url;
      EXPECT_EQ(rig.log[0].level, CoordinatorLogLevel::error);
      EXPECT_EQ(rig.log[0].tag, "UPDATE");
      EXPECT_TRUE(rig.log[0].message.startsWith(row.logged)) << rig.log[0].message.toStdString();
    }
  }
}

TEST(UpdatePrompt, AChannelErrorWhileOpeningIsTheUpdateLine) {
  Rig rig(/*tv=*/false, /*withLauncher=*/false);  // no handler on the channel
  rig.announce(info(true, false, true));
  auto now = test::startProbe(rig.container->read(deepLinkCoordinatorProvider)->onUpdateNow(rig.screen));
  EXPECT_TRUE(test::spinUntil([&] { return now.done(); }));
  ASSERT_EQ(rig.log.size(), 1u);
  EXPECT_EQ(rig.log[0].level, CoordinatorLogLevel::error);
  EXPECT_TRUE(rig.log[0].message.startsWith("Failed to open update URL: ")) << rig.log[0].message.toStdString();
}

TEST(UpdatePrompt, TheCoordinatorsProviderTakesTheListenerOfItsRow) {
  state::ProviderContainer plain({ui::uiContextProvider.overrideWithValue(ui::UiContext{})});
  const auto coordinator = plain.read(deepLinkCoordinatorProvider);
  ASSERT_NE(coordinator, nullptr);
  EXPECT_EQ(coordinator->links(), plain.read(appLinksListenerProvider));
}

}  // namespace
}  // namespace qirvo::services
