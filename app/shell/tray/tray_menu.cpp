#include "app/shell/tray/tray_menu.h"

#include "app/l10n/message_lookup.h"
#include "app/proxies/models/proxy_models.h"

namespace qirvo::shell {

namespace {

using core::TrayClick;
using core::TrayEntry;
using Type = TrayMenuItem::Type;

QString text(const char* english, const char* key) {
  return l10n::lookupMessage(QString::fromUtf8(english), QString::fromLatin1(key));
}

class MenuBuilder {
 public:
  MenuBuilder(TrayMenu& menu, int& nextId) : menu_(menu), nextId_(nextId) {}

  TrayMenuItem item(Type type, QString label, bool checked, std::optional<TrayClick> click) {
    TrayMenuItem made{nextId_++, type, std::move(label), checked, false, {}};
    if (click) menu_.clicks.emplace(made.id, std::move(*click));
    return made;
  }
  TrayMenuItem separator() { return TrayMenuItem::separator(nextId_++); }

 private:
  TrayMenu& menu_;
  int& nextId_;
};

// The stored choice, else the core's, else the first member; none for an empty group.
std::optional<std::string> selectedName(const proxies::Group& group, const core::TrayState& state) {
  if (const std::string* stored = state.selectedMap.find(group.name)) return *stored;
  if (group.now) return group.now;
  if (!group.all.empty()) return group.all.begin()->name;
  return std::nullopt;
}

}  // namespace

TrayMenu buildTrayMenu(const core::TrayState& state, int& nextId) {
  TrayMenu menu;
  MenuBuilder b(menu, nextId);
  std::vector<TrayMenuItem>& items = menu.items;

  items.push_back(b.item(Type::normal, text("Show", "show"), false, TrayClick::of(TrayEntry::show)));
  // Never ticked: the label says what a click does.
  if (state.isLoggedIn)
    items.push_back(b.item(Type::checkbox, state.isStart ? text("Stop", "stop") : text("Start", "start"), false,
                           TrayClick::of(TrayEntry::startStop)));
  items.push_back(b.separator());
  items.push_back(b.item(Type::checkbox, text("Rule", "rule"), state.mode == state::Mode::rule,
                         TrayClick::ofMode(state::Mode::rule)));
  items.push_back(b.item(Type::checkbox, text("Global", "global"), state.mode == state::Mode::global,
                         TrayClick::ofMode(state::Mode::global)));
  items.push_back(b.separator());
  for (const proxies::Group& group : state.groups) {
    TrayMenuItem submenu = b.item(Type::submenu, proxies::proxyDisplayName(group.name), false, std::nullopt);
    const std::optional<std::string> selected = selectedName(group, state);
    for (const proxies::Proxy& proxy : group.all)
      submenu.submenu.push_back(b.item(Type::checkbox, proxies::proxyDisplayName(proxy.name), selected == proxy.name,
                                       TrayClick::ofProxy(group.name, proxy.name)));
    items.push_back(std::move(submenu));
  }
  if (!state.groups.empty()) items.push_back(b.separator());
  if (state.isStart) {
    items.push_back(b.item(Type::checkbox, text("TUN", "tun"), state.tunEnable, TrayClick::of(TrayEntry::tun)));
    items.push_back(b.item(Type::checkbox, text("System proxy", "systemProxy"), state.systemProxy,
                           TrayClick::of(TrayEntry::systemProxy)));
    items.push_back(b.separator());
  }
  items.push_back(b.item(Type::checkbox, text("Auto launch", "autoLaunch"), state.autoLaunch,
                         TrayClick::of(TrayEntry::autoLaunch)));
  items.push_back(b.item(Type::normal, text("Copying environment variables", "copyEnvVar"), false,
                         TrayClick::of(TrayEntry::copyEnvVar)));
  items.push_back(b.separator());
  items.push_back(b.item(Type::normal, text("Exit", "exit"), false, TrayClick::of(TrayEntry::exit)));
  return menu;
}

}  // namespace qirvo::shell
