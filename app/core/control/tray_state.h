#pragma once
// What the tray menu is built from, and what a click on one of its entries
// does: one dispatcher for every entry, so the menu only names the entry.
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/proxies/models/proxy_models.h"
#include "app/shell/window/system.h"
#include "app/state/enums/other_enums.h"
#include "app/state/records/record.h"

namespace qirvo::config {
class ConfigApplyService;
class CoreConfigApplier;
}  // namespace qirvo::config
namespace qirvo::shell {
class Debouncer;
}
namespace qirvo::state {
class ProviderContainer;
}
namespace qirvo::ui {
class NavigatorHandle;
}

namespace qirvo::core {

class AppController;
class ProxyChangeService;
class VpnController;

struct TrayState {
  state::Mode mode = state::Mode::rule;
  std::int64_t port = 0;  // the patch's mixed port
  bool autoLaunch = false;
  bool systemProxy = false;
  bool tunEnable = false;
  bool isStart = false;
  bool isLoggedIn = false;
  std::optional<std::string> locale;
  records::List<proxies::Group> groups;
  records::Map<std::string, std::string> selectedMap;
  QIRVO_RECORD(TrayState, mode, port, autoLaunch, systemProxy, tunEnable, isStart, isLoggedIn, locale, groups,
               selectedMap)
};

enum class TrayEntry { show, startStop, mode, proxy, tun, systemProxy, autoLaunch, copyEnvVar, exit };

struct TrayClick {
  TrayEntry entry = TrayEntry::show;
  state::Mode mode = state::Mode::rule;  // the mode entry's mode
  std::string group;                      // a proxy entry's group and proxy
  std::string proxy;

  static TrayClick of(TrayEntry entry) { return {entry, state::Mode::rule, {}, {}}; }
  static TrayClick ofMode(state::Mode mode) { return {TrayEntry::mode, mode, {}, {}}; }
  static TrayClick ofProxy(std::string group, std::string proxy) {
    return {TrayEntry::proxy, state::Mode::rule, std::move(group), std::move(proxy)};
  }
};

class TrayMenuActions {
 public:
  struct Dependencies {
    std::function<shell::System()> system;  // its window controller, when there is one
    std::shared_ptr<ui::NavigatorHandle> navigator;
    VpnController* vpn = nullptr;
    AppController* app = nullptr;
    ProxyChangeService* proxyChange = nullptr;
    config::CoreConfigApplier* applier = nullptr;
    config::ConfigApplyService* configApply = nullptr;
    shell::Debouncer* debouncer = nullptr;
    std::function<void(int)> copyShellProxyExport;
  };

  TrayMenuActions(state::ProviderContainer& container, Dependencies deps);

  // Starts what the entry does; nothing waits for it, and its failure goes to
  // the handler of unawaited errors.
  void dispatch(const TrayClick& click, const TrayState& state);
  // The same, awaited (tests and callers that need the end).
  QCoro::Task<> run(TrayClick click, TrayState state);

 private:
  state::ProviderContainer& container_;
  Dependencies deps_;
};

}  // namespace qirvo::core
