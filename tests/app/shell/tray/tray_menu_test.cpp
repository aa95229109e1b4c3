// The tray menu as it follows from the tray state, and the controller that
// sends it, its title and tooltip to the tray plugin.
#include <gtest/gtest.h>

#include <QCoroTask>

#include "app/shell/registry/registry_services.h"
#include "app/shell/tray/tray_menu.h"
#include "app/shell/tray/view/plugin_tray_controller.h"
#include "app/state/provider/provider_container.h"
#include "tests/app/shell/tray/fake_tray_manager.h"
#include "tests/app/shell/qstring_printer.h"
#include "tests/support/async_probe.h"

namespace qirvo::shell {
namespace {

using core::TrayClick;
using core::TrayEntry;
using core::TrayState;
using Type = TrayMenuItem::Type;

// Builds a group whose proxies carry nothing but a name. Leaving out the last argument means the
// core reports no current member.
proxies::Group group(std::string name, std::vector<std::string> members, std::optional<std::string> now = {}) {
  proxies::Group g;
  g.name = std::move(name);
  std::vector<proxies::Proxy> all;
  for (auto& m : members) {
    proxies::Proxy p;
    p.name = m;
    all.push_back(p);
  }
  g.all = records::List<proxies::Proxy>(std::move(all));
  g.now = std::move(now);
  return g;
}

// "Show", "[x] Rule", "---", "Proxy: [ ] HK-1 | [x] HK-2"
QString line(const TrayMenuItem& item) {
  switch (item.type) {
    case Type::separator: return QStringLiteral("---");
    case Type::normal: return item.label;
    case Type::checkbox: return (item.checked ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + item.label;
    case Type::submenu: {
      QStringList members;
      // Recursive, so members are printed by the same rules as top-level items, ticks included.
      for (const TrayMenuItem& m : item.submenu) members << line(m);
      // The space goes in only when there are members, so an empty group reads "Empty:" with
      // nothing after the colon.
      return item.label + QStringLiteral(":") + (members.isEmpty() ? QString() : QStringLiteral(" ") + members.join(" | "));
    }
  }
  return {};
}

QStringList lines(const std::vector<TrayMenuItem>& items) {
  QStringList out;
  for (const TrayMenuItem& item : items) out << line(item);
  return out;
}

struct MenuCase {
  const char* name;
  TrayState state;
  QStringList expected;
};

// One group with a current member and a built-in name that the menu shows under another label, and
// one group without members, which still gets its item.
TrayState withGroups() {
  return TrayState{}.with(&TrayState::groups,
                          records::List<proxies::Group>{group("Proxy", {"HK-1", "HK-2", "DIRECT"}, "HK-2"),
                                                        group("Empty", {})});
}

// Each case sets only the fields it is about. Together they fix which part depends on what: Start
// or Stop on being logged in, TUN and system proxy on running, the group items on there being
// groups. Start and Stop stay unticked, as only the label changes, and direct mode ticks neither
// Rule nor Global.
TEST(TrayMenu, FollowsTheState) {
  const std::vector<MenuCase> cases = {
      {"logged out, with groups",
       withGroups(),
       {"Show", "---", "[x] Rule", "[ ] Global", "---", "Proxy: [ ] HK-1 | [x] HK-2 | [ ] Bypass node", "Empty:",
        "---", "[ ] Auto launch", "Copying environment variables", "---", "Exit"}},
      {"logged in, stopped, global",
       TrayState{}.with(&TrayState::isLoggedIn, true).with(&TrayState::mode, state::Mode::global),
       {"Show", "[ ] Start", "---", "[ ] Rule", "[x] Global", "---", "[ ] Auto launch",
        "Copying environment variables", "---", "Exit"}},
      {"logged in, running, direct",
       TrayState{}
           .with(&TrayState::isLoggedIn, true)
           .with(&TrayState::isStart, true)
           .with(&TrayState::mode, state::Mode::direct)
           .with(&TrayState::tunEnable, true)
           .with(&TrayState::autoLaunch, true),
       {"Show", "[ ] Stop", "---", "[ ] Rule", "[ ] Global", "---", "[x] TUN", "[ ] System proxy", "---",
        "[x] Auto launch", "Copying environment variables", "---", "Exit"}},
      {"running while logged out: no Stop, but the switches",
       TrayState{}.with(&TrayState::isStart, true).with(&TrayState::systemProxy, true),
       {"Show", "---", "[x] Rule", "[ ] Global", "---", "[ ] TUN", "[x] System proxy", "---", "[ ] Auto launch",
        "Copying environment variables", "---", "Exit"}},
  };
  for (const MenuCase& c : cases) {
    // buildTrayMenu takes the counter by reference and moves it on; starting again at 1 is fine
    // here because the printed lines leave ids out.
    int nextId = 1;
    EXPECT_EQ(lines(buildTrayMenu(c.state, nextId).items), c.expected) << c.name;
  }
}

TEST(TrayMenu, TheTickedMemberOfAGroup) {
  struct Case {
    const char* name;
    proxies::Group group;
    records::Map<std::string, std::string> stored;
    QString expected;
  };
  // The tick is looked up by group name in the stored choices, then in the group's own current
  // member, then falls to the first member. The second case stores "A" under "Other", which does
  // not count for "G". In the fourth the stored "Z" matches nothing but still ends the search, so
  // "A" stays unticked although it is the first member.
  const std::vector<Case> cases = {
      {"the stored choice first", group("G", {"A", "B", "C"}, "B"), {{"G", "C"}}, "G: [ ] A | [ ] B | [x] C"},
      {"then the core's", group("G", {"A", "B"}, "B"), {{"Other", "A"}}, "G: [ ] A | [x] B"},
      {"then the first member", group("G", {"A", "B"}), {}, "G: [x] A | [ ] B"},
      {"a stored name that is no member ticks none", group("G", {"A"}), {{"G", "Z"}}, "G: [ ] A"},
      {"built-in names shown by their meaning", group("GLOBAL", {"DIRECT", "REJECT"}, "REJECT"), {},
       "GLOBAL: [ ] Bypass node | [x] Block network"},
  };
  for (const Case& c : cases) {
    int nextId = 1;
    const TrayState state = TrayState{}
                                .with(&TrayState::groups, records::List<proxies::Group>{c.group})
                                .with(&TrayState::selectedMap, c.stored);
    // Logged out, the group follows Show, a separator, Rule, Global and another separator, which
    // puts it at index 5.
    EXPECT_EQ(line(buildTrayMenu(state, nextId).items.at(5)), c.expected) << c.name;
  }
}

TEST(TrayMenu, EveryItemOfEveryBuildHasAFreshIdAndOnlyEntriesAct) {
  int nextId = 1;
  const TrayMenu first = buildTrayMenu(withGroups().with(&TrayState::isLoggedIn, true), nextId);
  // The same counter goes on from the first build, which is what keeps ids apart across menus and
  // lets a click on an old menu be told from one on the new.
  const TrayMenu second = buildTrayMenu(withGroups(), nextId);
  std::set<int> ids;
  std::size_t count = 0;
  // A std::function and not a plain auto lambda, because the lambda has to call itself by name to
  // reach the submenus.
  std::function<void(const std::vector<TrayMenuItem>&)> collect = [&](const auto& items) {
    for (const TrayMenuItem& i : items) {
      ids.insert(i.id);
      ++count;
      collect(i.submenu);
    }
  };
  collect(first.items);
  collect(second.items);
  // A set drops duplicates, so equal sizes mean that no id was given twice, separators and group
  // members included.
  EXPECT_EQ(ids.size(), count);
  // Separators are disabled and do nothing; a group's submenu item does nothing, its members do.
  for (const TrayMenuItem& i : second.items) {
    if (i.type == Type::separator) {
      EXPECT_TRUE(i.disabled);
    }
    EXPECT_EQ(second.clicks.contains(i.id), i.type != Type::separator && i.type != Type::submenu)
        << line(i).toStdString();
  }
  // This menu is logged out and has no Start item, so index 5 is "Proxy" and index 3 is Global.
  // Member 2 is the one shown as "Bypass node".
  const TrayMenuItem& proxy = second.items.at(5);
  EXPECT_EQ(second.clicks.at(proxy.submenu.at(2).id).proxy, "DIRECT") << "the core's name, not the shown one";
  EXPECT_EQ(second.clicks.at(proxy.submenu.at(2).id).group, "Proxy");
  EXPECT_EQ(second.clicks.at(second.items.at(3).id).mode, state::Mode::global);
}

// The controller over a fake plugin.

struct ControllerFixture : ::testing::Test {
  state::ProviderContainer container;
  std::shared_ptr<test::FakeTrayManager> tray = std::make_shared<test::FakeTrayManager>();
  std::vector<TrayEntry> dispatched;
  std::vector<std::string> actions;
  // Declared last, so it is destroyed before the container and tray it was built from and before
  // the lists its callbacks write to.
  std::unique_ptr<PluginTrayController> controller;

  // Called by each test and not by a SetUp, because whether the tray shows titles is fixed when
  // the controller is built. The dispatch callback keeps only the kind of entry, without its
  // group, proxy or mode.
  void make(bool showsTitle) {
    controller = std::make_unique<PluginTrayController>(
        container, PluginTrayController::Dependencies{
                       .tray = tray,
                       .showsTitle = showsTitle,
                       .dispatch = [this](const TrayClick& c, const TrayState&) { dispatched.push_back(c.entry); }});
  }
  TrayController::Actions recordingActions() {
    return {.exit = [this]() -> QCoro::Task<void> {
              actions.push_back("exit");
              co_return;
            },
            .toggleAutoLaunch = [this] { actions.push_back("autoLaunch"); },
            .toggleSystemProxy = [this] { actions.push_back("systemProxy"); },
            .toggleTun = [this] { actions.push_back("tun"); }};
  }
  // Spins until the task is done and only then reads its result. On a timeout ASSERT_TRUE leaves
  // this helper but not the test that called it.
  void run(QCoro::Task<void> task) {
    auto probe = test::startProbe(std::move(task));
    ASSERT_TRUE(test::spinUntil([&] { return probe.done(); }));
    probe.value();
  }
  // Looks at the top level of the last menu sent; members of a group have to be reached through
  // their submenu. Gives -1 when no label matches.
  int idOf(const QString& label) {
    for (const TrayMenuItem& i : tray->menu)
      if (i.label == label) return i.id;
    return -1;
  }
  static state::Traffic traffic(double up, double down) { return {.up = up, .down = down}; }
};

TEST_F(ControllerFixture, AnUpdateSetsTheIconThenSendsTheMenuAndForceStartsAFreshItem) {
  make(true);
  run(controller->updateMenu(false, TrayState{}, recordingActions()));
  // The byte count is taken from the asset itself, so a new image does not break the test.
  const QString icon = QStringLiteral("setIcon(%1 bytes, template 1, size 18)").arg(trayIconImage().size());
  EXPECT_GT(trayIconImage().size(), 0) << "the asset is built in";
  EXPECT_EQ(tray->calls, (QStringList{icon, "setToolTip(QirvoVPN)", "setContextMenu"}));
  tray->calls.clear();
  run(controller->updateMenu(false, TrayState{}, recordingActions()));
  EXPECT_EQ(tray->calls, (QStringList{icon, "setContextMenu"})) << "the same tooltip is not sent again";
  // Gives the old item a title and a tooltip with a speed, which the forced restart then has to
  // forget.
  run(controller->updateTitle(traffic(1536, 0), true));
  tray->calls.clear();
  run(controller->updateMenu(true, TrayState{}, recordingActions()));
  EXPECT_EQ(tray->calls, (QStringList{"destroy", icon, "setToolTip(QirvoVPN)", "setContextMenu"}))
      << "a new item has no tooltip yet";
  tray->calls.clear();
  // The same sample as before the restart. It would be skipped as unchanged if the remembered
  // title and tooltip had survived the destroy.
  run(controller->updateTitle(traffic(1536, 0), true));
  EXPECT_EQ(tray->calls, (QStringList{"setTitle(1.5K/s\n0B/s)", "setToolTip(QirvoVPN\n↑ 1.5KB/s   ↓ 0B/s)"}))
      << "nor a title: the speed comes back with the next sample";
}

TEST_F(ControllerFixture, TitleAndToolTipAreSentOnlyWhenTheyChange) {
  make(true);
  struct Step {
    std::optional<state::Traffic> sample;
    bool showTraySpeed;
    QStringList sent;
  };
  // The steps build on each other, since the controller compares title and tooltip separately with
  // what it last sent. Hiding the speed empties the title, but the tooltip goes on showing it:
  // 1024 becomes 1KB/s and 3 * 1024 * 1024 becomes 3MB/s. Showing it again therefore sends only
  // the title. Without a sample both fall back, the title to nothing and the tooltip to the bare
  // name.
  const std::vector<Step> steps = {
      {traffic(1536, 0), true, {"setTitle(1.5K/s\n0B/s)", "setToolTip(QirvoVPN\n↑ 1.5KB/s   ↓ 0B/s)"}},
      {traffic(1536, 0), true, {}},
      {traffic(1024, 3 * 1024 * 1024), false, {"setTitle()", "setToolTip(QirvoVPN\n↑ 1KB/s   ↓ 3MB/s)"}},
      {traffic(1024, 3 * 1024 * 1024), true, {"setTitle(1K/s\n3M/s)"}},
      {std::nullopt, true, {"setTitle()", "setToolTip(QirvoVPN)"}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    tray->calls.clear();
    run(controller->updateTitle(steps[i].sample, steps[i].showTraySpeed));
    EXPECT_EQ(tray->calls, steps[i].sent) << "step " << i;
  }
}

TEST_F(ControllerFixture, WhereTheTrayShowsNoTitleItIsKeptNotSent) {
  make(false);
  run(controller->updateTitle(traffic(1536, 0), true));
  EXPECT_EQ(tray->calls, (QStringList{"setToolTip(QirvoVPN\n↑ 1.5KB/s   ↓ 0B/s)"}));
  // The title is still worked out and remembered, so it can be read here although the plugin never
  // received it.
  EXPECT_EQ(controller->lastTitle(), QStringLiteral("1.5K/s\n0B/s"));
}

TEST_F(ControllerFixture, AClickRunsTheItemOfTheMenuLastSent) {
  make(true);
  const TrayState running = withGroups().with(&TrayState::isLoggedIn, true).with(&TrayState::isStart, true);
  run(controller->updateMenu(false, running, recordingActions()));
  const int oldShow = idOf("Show");
  // An equal state still gives a new menu with new ids, so the id taken before it no longer
  // matches an item.
  run(controller->updateMenu(false, running, recordingActions()));
  EXPECT_FALSE(controller->runMenuItem(oldShow)) << "an item of an older menu";
  for (const char* label : {"Show", "Stop", "Global", "TUN", "System proxy", "Auto launch",
                            "Copying environment variables", "Exit"})
    EXPECT_TRUE(controller->runMenuItem(idOf(QString::fromUtf8(label)))) << label;
  // Logged in and running, the Stop item moves the groups down by one, so "Proxy" is at index 6
  // and its first member is HK-1.
  EXPECT_TRUE(controller->runMenuItem(tray->menu.at(6).submenu.at(0).id));
  EXPECT_FALSE(controller->runMenuItem(tray->menu.at(6).id)) << "a submenu item itself does nothing";
  // exit is a coroutine, so this waits for all four actions; if one is missing, the comparison
  // below reports it.
  test::spinUntil([&] { return actions.size() == 4; });
  EXPECT_EQ(actions, (std::vector<std::string>{"tun", "systemProxy", "autoLaunch", "exit"}))
      << "the four actions are AppController's";
  // The other entries go to the dispatch callback in the order they were clicked. The proxy comes
  // last because it was clicked after the loop, and the submenu item adds nothing.
  EXPECT_EQ(dispatched, (std::vector<TrayEntry>{TrayEntry::show, TrayEntry::startStop, TrayEntry::mode,
                                                TrayEntry::copyEnvVar, TrayEntry::proxy}));
}

TEST(TrayControllerOverride, NoneWithoutATrayHostElseOneKeptController) {
  auto tray = std::make_shared<test::FakeTrayManager>();
  for (const bool available : {false, true}) {
    state::ProviderContainer c({trayControllerOverride(tray, {.available = available, .showsTitle = false})});
    EXPECT_EQ(c.read(trayControllerProvider) != nullptr, available);
    // Both reads must give the same pointer, since a second controller would not know the ids of
    // the menu the first one sent. Without a tray host both are null.
    EXPECT_EQ(c.read(trayControllerProvider), c.read(trayControllerProvider)) << "one controller, kept";
  }
}

}  // namespace
}  // namespace qirvo::shell
