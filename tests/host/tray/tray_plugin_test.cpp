// The tray controller over the host's tray plugin: without a tray host there
// is none; with trayer on the display the status item, its tooltip and its
// menu are real, and the menu's clicks come back to the controller.
#include "host/lib/plugins/tray_plugin.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>

#include "app/shell/registry/registry_services.h"
#include "app/shell/tray/view/plugin_tray_controller.h"
#include "app/state/provider/provider_container.h"
#include "tests/support/async_probe.h"
#include "tests/support/screenshot.h"

namespace qirvo::host {
namespace {

using core::TrayState;
using test::spinUntil;
using namespace std::chrono_literals;

// Only the names are filled in; every other field of the group and its proxies keeps its default.
// Members keep the order given.
proxies::Group group(std::string name, std::vector<std::string> members) {
  proxies::Group g;
  g.name = std::move(name);
  std::vector<proxies::Proxy> all;
  for (auto& m : members) {
    proxies::Proxy p;
    p.name = m;
    all.push_back(p);
  }
  g.all = records::List<proxies::Proxy>(std::move(all));
  return g;
}

// Member order matters: the channels and the controller's client are built on the messenger, and
// the controller also takes the container, so both are declared earlier and outlive it. The
// dispatch callback writes into dispatched, which for the same reason stands above the controller.
struct TrayPluginFixture : ::testing::Test {
  platform::Messenger messenger;
  HostChannels channels{messenger};
  std::shared_ptr<TrayManagerPlugin> plugin = std::make_shared<TrayManagerPlugin>();
  state::ProviderContainer container;
  std::vector<core::TrayClick> dispatched;
  std::unique_ptr<shell::PluginTrayController> controller;
  QProcess trayer;

  void SetUp() override {
    // The plugin has to be registered before a test makes its first call, since both
    // capabilities() and the controller reach it only through the messenger.
    plugin->registerWith(channels, plugin);
    controller = std::make_unique<shell::PluginTrayController>(
        container, shell::PluginTrayController::Dependencies{
                       .tray = shell::TrayManagerClient::of(messenger),
                       .showsTitle = false,
                       .dispatch = [this](const core::TrayClick& c, const TrayState&) { dispatched.push_back(c); }});
  }
  // Runs even when a test stops at an ASSERT, so a started trayer does not stay on the display,
  // where it would break the test that expects no tray host. It is asked to end and given up to 3
  // seconds.
  void TearDown() override {
    if (trayer.state() != QProcess::NotRunning) {
      trayer.terminate();
      trayer.waitForFinished(3000);
    }
  }
  // The answer comes back asynchronously, hence the probe and the wait. The wait is an EXPECT
  // because ASSERT macros cannot be used in a function that returns a value.
  shell::TrayCapabilities capabilities() {
    auto p = test::startProbe(shell::TrayManagerClient::of(messenger)->capabilities());
    EXPECT_TRUE(spinUntil([&] { return p.done(); }));
    return p.value();
  }
  // Drives a controller task to its end before the test looks at the result. A failed ASSERT here
  // leaves only this helper; the calling test carries on with its next line.
  void run(QCoro::Task<void> task) {
    auto p = test::startProbe(std::move(task));
    ASSERT_TRUE(spinUntil([&] { return p.done(); }));
    p.value();
  }
  // False when trayer is not installed, does not start, or does not become the display's tray
  // within 10 seconds. A started process is not yet a tray host, so the second wait is needed
  // before any status item is made.
  bool startTrayHost() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (program.isEmpty()) return false;
    trayer.start(program, {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                           "--height", "24", "--transparent", "false"});
    return trayer.waitForStarted() && spinUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10s);
  }
  // Matches the raw action text exactly, so an ampersand in a name has to be given doubled.
  // Submenus are not searched; pass the submenu itself to look inside it. Null when nothing
  // matches.
  QAction* action(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
      if (a->text() == text) return a;
    return nullptr;
  }
};

TEST_F(TrayPluginFixture, WithoutATrayHostThereIsNoController) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the display has no tray host yet";
  const shell::TrayCapabilities caps = capabilities();
  EXPECT_FALSE(caps.available);
  state::ProviderContainer c({shell::trayControllerOverride(shell::TrayManagerClient::of(messenger), caps)});
  // The capabilities are handed to the override, and with available false the provider yields null
  // instead of a controller.
  EXPECT_EQ(c.read(shell::trayControllerProvider), nullptr);
}

TEST_F(TrayPluginFixture, ARealStatusItemWithItsMenuTooltipAndClicks) {
  ASSERT_TRUE(startTrayHost()) << "trayer (scripts/deps.txt) on the test display";
  const shell::TrayCapabilities caps = capabilities();
  EXPECT_TRUE(caps.available);
  EXPECT_FALSE(caps.showsTitle);

  std::vector<shell::TrayEvent> events;
  // The listener only collects events and runs nothing. It is declared after the vector it fills,
  // so it goes away first.
  shell::TrayListening listening = controller->listen([&](const shell::TrayEvent& e) { events.push_back(e); });
  // Both names carry an ampersand to exercise the escaping, and selectedMap points group A&B at
  // x&y, which is what makes that member ticked below.
  const TrayState state = TrayState{}
                              .with(&TrayState::isLoggedIn, true)
                              .with(&TrayState::isStart, true)
                              .with(&TrayState::groups, records::List<proxies::Group>{group("A&B", {"x&y", "DIRECT"})})
                              .with(&TrayState::selectedMap, records::Map<std::string, std::string>{{"A&B", "x&y"}});
  run(controller->updateMenu(true, state, {}));

  QSystemTrayIcon* icon = plugin->icon();
  ASSERT_NE(icon, nullptr);
  EXPECT_TRUE(icon->isVisible());
  EXPECT_FALSE(icon->icon().isNull());
  // Visible is not yet placed: the geometry stays empty until the tray host has taken the icon in,
  // so this has to be waited for.
  EXPECT_TRUE(spinUntil([&] { return !icon->geometry().isEmpty(); })) << "embedded in the tray host";
  EXPECT_EQ(icon->toolTip(), "QirvoVPN");

  QMenu* menu = plugin->menu();
  ASSERT_NE(menu, nullptr);
  QStringList shown;
  // iconText() drops one ampersand of each mnemonic mark, giving the text as a user sees it:
  // "A&&B" reads "A&B", while an unescaped "A&B" would read "AB" and fail the comparison.
  for (QAction* a : menu->actions()) shown << (a->isSeparator() ? QStringLiteral("---") : a->iconText());
  EXPECT_EQ(shown, (QStringList{"Show", "Stop", "---", "Rule", "Global", "---", "A&B", "---", "TUN", "System proxy",
                                "---", "Auto launch", "Copying environment variables", "---", "Exit"}))
      << "\"&\" is shown, not taken for a mnemonic";
  QAction* groupItem = action(menu, "A&&B");
  ASSERT_TRUE(groupItem && groupItem->menu());
  QAction* member = action(groupItem->menu(), "x&&y");
  ASSERT_NE(member, nullptr);
  EXPECT_TRUE(member->isChecked());
  EXPECT_TRUE(action(menu, "Rule")->isChecked());
  EXPECT_FALSE(action(menu, "Stop")->isChecked()) << "Start and Stop are never ticked";

  // Clicks: the tick stays as the app sent it, and the click comes back by id.
  QAction* global = action(menu, "Global");
  // The order of these two triggers fixes the order of the events, and so of dispatched: the mode
  // change first, the proxy choice second.
  global->trigger();
  member->trigger();
  ASSERT_TRUE(spinUntil([&] { return events.size() == 2; }));
  EXPECT_FALSE(global->isChecked());
  EXPECT_TRUE(member->isChecked());
  for (const shell::TrayEvent& e : events) {
    EXPECT_EQ(e.kind, shell::TrayEvent::Kind::menuItemClick);
    // Nothing is dispatched until the id from the event is handed back to the controller, which
    // finds the menu item behind it.
    EXPECT_TRUE(controller->runMenuItem(e.id));
  }
  ASSERT_EQ(dispatched.size(), 2u);
  EXPECT_EQ(dispatched[0].mode, state::Mode::global);
  EXPECT_EQ(dispatched[1].group, "A&B");
  EXPECT_EQ(dispatched[1].proxy, "x&y");

  // The speed goes to the tooltip; this tray has no title.
  run(controller->updateTitle(state::Traffic{.up = 1536, .down = 0}, true));
  // 1536 bytes divided by 1024 gives the 1.5KB/s; zero is still shown, as 0B/s.
  EXPECT_EQ(icon->toolTip(), "QirvoVPN\n↑ 1.5KB/s   ↓ 0B/s");
  EXPECT_EQ(plugin->title(), "");
  // The controller still keeps the short title text although the plugin was sent none.
  EXPECT_EQ(controller->lastTitle(), "1.5K/s\n0B/s");

  // The context menu on request, beside the icon.
  run(controller->popUpContextMenu());
  ASSERT_TRUE(spinUntil([&] { return menu->isVisible(); }));
  // The condition is never true, so this simply keeps spinning for 300 ms to let the menu be
  // painted before the grab. Its result is ignored on purpose.
  spinUntil([] { return false; }, 300ms);
  QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  test::saveScreenshot(screen, QStringLiteral("tray_icon_and_menu"));
  EXPECT_TRUE(screen.rect().contains(icon->geometry()));

  // A rebuild while the menu is open changes the open menu: a click on it
  // names an item of the menu last sent.
  events.clear();
  run(controller->updateMenu(false, TrayState{}, {}));
  // Same menu object, new contents: the default state is not started, so Stop is gone. Action
  // pointers taken before the update must not be used after it, so the items are looked up again.
  EXPECT_EQ(plugin->menu(), menu);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(action(menu, "Stop"), nullptr);
  action(menu, "Global")->trigger();
  ASSERT_TRUE(spinUntil([&] { return events.size() == 1; }));
  EXPECT_TRUE(controller->runMenuItem(events[0].id));
  menu->hide();

  // A forced update starts a fresh status item.
  run(controller->updateMenu(true, TrayState{}, {}));
  // Icon and menu are read from the plugin again, because the pointers taken earlier belong to the
  // status item that was replaced.
  ASSERT_NE(plugin->icon(), nullptr);
  EXPECT_EQ(plugin->icon()->toolTip(), "QirvoVPN");
  EXPECT_EQ(action(plugin->menu(), "Stop"), nullptr);
}

}  // namespace
}  // namespace qirvo::host
