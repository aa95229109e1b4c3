/*
 * Copies the tray's fields out of several providers into one plain value. They are taken with
 * watch and not read: a field fetched by read would stay stale until some other input changed.
 */
#include "app/core/providers/tray_state_provider.h"

#include "app/account/session/auth_state_notifier.h"
#include "app/state/derived/group_providers.h"
#include "app/state/stores/settings_providers.h"

namespace qirvo::core {

const state::Provider<TrayState> trayStateProvider{"trayStateProvider", [](state::Ref& ref) {
  TrayState s;
  s.isStart = ref.watch(state::isStartProvider);
  s.systemProxy = ref.watch(state::networkSettingProvider).systemProxy;
  const config::ClashConfig patch = ref.watch(state::clashConfigPatchProvider);
  s.mode = patch.mode;
  s.port = patch.mixedPort;
  s.tunEnable = patch.tun.enable;
  const state::AppSettingProps app = ref.watch(state::appSettingProvider);
  s.autoLaunch = app.autoLaunch;
  s.locale = app.locale;
  s.groups = ref.watch(state::currentGroupsStateProvider).value;
  const auto auth = ref.watch(account::authStateProvider);
  // An auth state without a value counts as logged out; the test must come before the dereference.
  s.isLoggedIn = auth.valueOrNull() && auth.valueOrNull()->isLoggedIn();
  s.selectedMap = ref.watch(state::selectedMapProvider);
  return s;
}};

}  // namespace qirvo::core
