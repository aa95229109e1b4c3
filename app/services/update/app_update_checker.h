#pragma once
// The "Check for updates" side of the announcement: the checker the version
// row and the account page's banner call, and the version row's model.
#include <QCoroTask>
#include <QString>

#include <memory>

#include "app/services/deeplink/deep_link_coordinator.h"
#include "app/state/models/update_info.h"

namespace qirvo::services {

class AppUpdateChecker {
 public:
  explicit AppUpdateChecker(std::shared_ptr<DeepLinkCoordinator> coordinator) : coordinator_(std::move(coordinator)) {}
  const std::shared_ptr<DeepLinkCoordinator>& coordinator() const { return coordinator_; }

 private:
  std::shared_ptr<DeepLinkCoordinator> coordinator_;
};

// Keep-alive; over deepLinkCoordinatorProvider.
extern const state::Provider<std::shared_ptr<AppUpdateChecker>> appUpdateCheckerProvider;

// The same dialog as the start-up prompt, also for a version prompted before.
QCoro::Task<void> checkForAppUpdate(std::shared_ptr<AppUpdateChecker> checker, bool force);

enum class AppVersionBadge { newVersionAvailable, checkUpdate };

// The version row of the application settings: what it shows for the last
// published announcement, and its tap.
struct AppVersionRowModel {
  QString title;     // pluginVersion
  QString subtitle;  // the version label; empty: no subtitle
  AppVersionBadge badge = AppVersionBadge::checkUpdate;
  QString badgeText;
  bool highlighted = false;

  static AppVersionRowModel of(const state::UpdateInfo& info, const QString& versionLabel);
};

// With an update: checkForAppUpdate (forced as announced). Without: the
// checkUpdateError message over the row. The service is not asked again.
QCoro::Task<void> onAppVersionRowTap(state::ProviderContainer& container, ui::ViewContextPtr rowContext);

}  // namespace qirvo::services
