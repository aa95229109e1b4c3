/*
 * Both notices are fed by provider listeners that fire at once on attach, so the getters only read
 * cached fields. The user's actions run the other way: they take a controller or the dashboard's
 * actions from the container and start a task without waiting for it. Neither action changes the
 * notice itself, which shows or hides only when a listened provider reports a new value.
 */
#include "app/screens/dashboard/dashboard_notices_model.h"

#include "app/l10n/messages.h"
#include "app/network/conflict/conflict_evidence_store.h"
#include "app/network/conflict/network_conflict_notice_controller.h"
#include "app/network/system_proxy/proxy_mode_provider.h"
#include "app/screens/dashboard/dashboard_actions.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/stores/settings_providers.h"

namespace qirvo::screens {

void NetworkConflictBannerModel::attached() {
  subscriptions_.push_back(container().listen(
      network::networkConflictNoticeStoreProvider,
      [this](const auto*, const std::optional<network::NetworkConflictNotice>& latest) {
        // A notice without signals is stored as none, which hides the banner and makes ignore() do
        // nothing.
        notice_ = latest && latest->hasSignals() ? latest : std::nullopt;
        emit changed();
      },
      state::ListenOptions::immediately()));
}

void NetworkConflictBannerModel::ignore() {
  if (!isAttached() || !notice_) return;
  auto controller = container().read(network::networkConflictNoticeControllerProvider);
  async::spawnGuarded(controller->ignore(*notice_), "NetworkConflictBanner.ignore");
}

void LocalPortOnlyNoticeModel::attached() {
  subscriptions_.push_back(container().listen(
      core::proxyModeProvider,
      [this](const auto*, const state::AsyncValue<core::ProxyModeState>& value) {
        const core::ProxyModeState* mode = value.valueOrNull();
        // Without a value the mode is null and the notice stays hidden, so it does not appear
        // before the proxy state is known.
        const bool next = mode && !mode->tunEnabled && !mode->systemProxy;
        if (next == shown_) return;
        shown_ = next;
        emit changed();
      },
      state::ListenOptions::immediately()));
  // The message contains the port, so a new port has to signal even when shown_ stays the same.
  subscriptions_.push_back(container().listen(
      state::clashConfigPatchProvider.select([](const config::ClashConfig& c) { return std::int64_t(c.mixedPort); }),
      [this](const std::int64_t*, const std::int64_t& port) {
        port_ = port;
        emit changed();
      },
      state::ListenOptions::immediately()));
}

QString LocalPortOnlyNoticeModel::message() const { return l10n::Messages().localPortOnlyNotice(static_cast<int>(port_)); }

void LocalPortOnlyNoticeModel::enableSystemProxy() {
  if (!isAttached()) return;
  auto actions = container().read(dashboardActionsProvider);
  async::spawnGuarded(actions->changeSystemProxy(true), "LocalPortOnlyNotice.enableSystemProxy");
}

}  // namespace qirvo::screens
