/*
 * Mirrors two provider values into properties that a banner binds to. Once the component is
 * complete it finds the provider scope around it and attaches to that container; the subscriptions
 * then update the cached flags and signal real changes only. authorize reads the app controller
 * from the same container and starts its operation as a separate task.
 */
#include "app/ui/banners/tun_permission_banner_model.h"

#include "app/core/control/app_controller.h"
#include "app/core/control/control_providers.h"
#include "app/l10n/messages.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/derived/view_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_bridge.h"

namespace qirvo::ui {

TunPermissionBannerModel::TunPermissionBannerModel(QObject* parent) : QObject(parent) {}

void TunPermissionBannerModel::componentComplete() {
  // Without a scope nothing is attached: the banner stays hidden and authorize does nothing.
  if (state::ProviderScope* scope = state::ProviderScope::of(this)) attach(scope->container());
}

void TunPermissionBannerModel::attach(state::ProviderContainer& container) {
  // Kept as a bare pointer, so the container must outlive its use by authorize.
  container_ = &container;
  shownSub_ = container.listen(
      state::runtimeAppStateProvider.select([](const state::AppState& s) {
        return s.showTunPermissionBanner && s.initPhase == state::InitPhase::completed;
      }),
      [this](const bool*, const bool& shown) {
        if (shown == shown_) return;
        shown_ = shown;
        emit shownChanged();
      },
      state::ListenOptions::immediately());
  mobileSub_ = container.listen(
      state::isMobileViewProvider,
      [this](const bool*, const bool& mobile) {
        if (mobile == mobile_) return;
        mobile_ = mobile;
        emit mobileChanged();
      },
      state::ListenOptions::immediately());
}

QString TunPermissionBannerModel::text() const { return l10n::Messages().tunPermissionBanner(); }
QString TunPermissionBannerModel::actionLabel() const { return l10n::Messages().tunPermissionBannerAction(); }

void TunPermissionBannerModel::authorize() {
  if (!container_) return;
  auto app = container_->read(core::appControllerProvider);
  // Captures app and not this, so the task's own code does not depend on the banner still
  // existing.
  async::spawnGuarded([app]() -> QCoro::Task<> { co_await app->onTunBannerAuthorize(); },
                      "TunPermissionBanner.authorize");
}

}  // namespace qirvo::ui
