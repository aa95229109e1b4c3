#include "app/services/update/app_update_checker.h"

#include "app/l10n/messages.h"
#include "app/services/update/update_prompt.h"

namespace qirvo::services {

const state::Provider<std::shared_ptr<AppUpdateChecker>> appUpdateCheckerProvider{
    "appUpdateCheckerProvider",
    [](state::Ref& ref) { return std::make_shared<AppUpdateChecker>(ref.watch(deepLinkCoordinatorProvider)); },
    state::Lifetime::keepAlive};

QCoro::Task<void> checkForAppUpdate(std::shared_ptr<AppUpdateChecker> checker, bool force) {
  const std::shared_ptr<DeepLinkCoordinator> coordinator = checker->coordinator();
  auto shown = coordinator->showUpdateDialog(force);
  co_await shown;
}

AppVersionRowModel AppVersionRowModel::of(const state::UpdateInfo& info, const QString& versionLabel) {
  const l10n::Messages text;
  AppVersionRowModel m;
  m.title = text.pluginVersion();
  m.subtitle = versionLabel;
  m.highlighted = info.hasUpdate;
  m.badge = info.hasUpdate ? AppVersionBadge::newVersionAvailable : AppVersionBadge::checkUpdate;
  m.badgeText = info.hasUpdate ? text.newVersionAvailable() : text.checkUpdate();
  return m;
}

QCoro::Task<void> onAppVersionRowTap(state::ProviderContainer& container, ui::ViewContextPtr rowContext) {
  const state::UpdateInfo info = container.read(updatePromptProvider).updateInfo;
  if (!info.hasUpdate) {
    if (rowContext) ui::showAppMessage(*rowContext, l10n::Messages().checkUpdateError());
    co_return;
  }
  const std::shared_ptr<AppUpdateChecker> checker = container.read(appUpdateCheckerProvider);
  auto shown = checkForAppUpdate(checker, info.forceUpdate);
  co_await shown;
}

}  // namespace qirvo::services
