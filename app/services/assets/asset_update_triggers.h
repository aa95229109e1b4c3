#pragma once
// What starts an asset update run and how the run shows itself: the remote
// configuration (assetUpdateRuntimeProvider, each time it reports itself
// synced) and the settings row "Check Resource Update". Both show one
// self-updating progress message; only the manual check reports its outcome.
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include "app/services/assets/asset_update_client.h"
#include "app/services/assets/asset_update_settings.h"
#include "app/services/assets/run_asset_update.h"
#include "app/state/provider/provider.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::services {

inline constexpr const char* kAssetUpdateProgressId = "asset-update-progress";

// None for the manifest phase or an unknown total; else the files done plus
// the received part of the current one, over the total, clamped to 0..1.
std::optional<double> assetUpdateProgressFraction(const AssetUpdateProgress& event);
// The completed phase hides the message. The manifest phase shows only when
// forced (the manual check). Without dialogs or a navigator context the
// presenter's unavailable-navigator line is all.
void showAssetUpdateProgress(const ui::UiContext& ui, const AssetUpdateProgress& event, bool force);
void hideAssetUpdateProgress(const ui::UiContext& ui);

// What an update run is given besides its URL; the start-up service by
// default, tests replace it (stand-in transport, decryptor, cache, timers).
extern const state::Provider<AssetUpdateEnvironment> assetUpdateEnvironmentProvider;
// Creates clients over assetUpdateEnvironmentProvider.
AssetUpdateClientFactory assetUpdateClientFactory(state::ProviderContainer& container);

// The automatic runs: while the container lives, every change of (synced,
// enabled, manifest URL) in a synced state queues one run behind the last.
class AssetUpdateRuntime {
 public:
  AssetUpdateRuntime(state::ProviderContainer& container, ui::UiContext ui);
  ~AssetUpdateRuntime();
  void start();
  // Hides the progress; queued and running work shows nothing more.
  void dispose();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
  state::ProviderContainer& container_;
  std::optional<state::ProviderSubscription> subscription_;
};

// Keep-alive; created at start-up for its effect.
extern const state::Provider<std::shared_ptr<AssetUpdateRuntime>> assetUpdateRuntimeProvider;

// The settings row: title checkResourceUpdate, subtitle checkResourceUpdateDesc,
// trailing a spinner while checking, else the checkUpdate button; the button
// and a tap on the row both run checkResourceUpdateNow, a tap does nothing
// while checking.
class ResourceUpdateRowModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString subtitle READ subtitle CONSTANT)
  Q_PROPERTY(QString buttonLabel READ buttonLabel CONSTANT)
  Q_PROPERTY(bool tapEnabled READ tapEnabled NOTIFY checkingChanged)

 public:
  enum class Trailing { button, progress };
  // rowContext: the row's place; once it has left the tree no result shows.
  ResourceUpdateRowModel(state::ProviderContainer& container, ui::ViewContextPtr rowContext, QObject* parent = nullptr);

  bool checking() const { return checking_; }
  bool tapEnabled() const { return !checking_; }
  Trailing trailing() const { return checking_ ? Trailing::progress : Trailing::button; }
  QString title() const;
  QString subtitle() const;
  QString buttonLabel() const;

  Q_INVOKABLE void tap();
  // The manual check; a second call while one runs does nothing. Its result
  // shows as a message while the row is on screen; failures of reading the
  // inputs or showing pass on after the progress is hidden.
  QCoro::Task<void> checkResourceUpdateNow();

 signals:
  void checkingChanged();

 private:
  bool onScreen() const { return rowContext_ && rowContext_->mounted(); }
  void setChecking(bool checking);

  state::ProviderContainer& container_;
  ui::ViewContextPtr rowContext_;
  bool checking_ = false;
};

// The message for a manual check's result.
QString resourceUpdateResultText(AssetUpdateCheckResult result);

}  // namespace qirvo::services
