#include "app/services/assets/asset_update_triggers.h"

#include <QPointer>

#include <algorithm>

#include "app/l10n/messages.h"
#include "app/network/geo/geo_file_manager.h"
#include "app/services/api/api_providers.h"
#include "app/services/assets/managed_asset_bundle.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/state/async/async_lock.h"
#include "app/state/async/spawn_guarded.h"

namespace qirvo::services {

std::optional<double> assetUpdateProgressFraction(const AssetUpdateProgress& event) {
  if (event.phase == AssetUpdatePhase::downloadingManifest || !event.totalFiles || *event.totalFiles <= 0)
    return std::nullopt;
  const double done = event.completedFiles.value_or(0);
  double part = 0;
  if (event.phase == AssetUpdatePhase::downloadingFiles && event.currentSize && *event.currentSize >= 1 &&
      event.receivedBytes)
    part = double(*event.receivedBytes) / double(*event.currentSize);
  const double fraction = event.phase == AssetUpdatePhase::downloadingFiles ? (done + part) / *event.totalFiles
                                                                             : done / *event.totalFiles;
  return std::clamp(fraction, 0.0, 1.0);
}

namespace {

ui::ViewContextPtr navigatorContext(const ui::UiContext& ui) { return ui.navigator ? ui.navigator->context() : nullptr; }

}  // namespace

void showAssetUpdateProgress(const ui::UiContext& ui, const AssetUpdateProgress& event, bool force) {
  if (event.phase == AssetUpdatePhase::completed) {
    hideAssetUpdateProgress(ui);
    return;
  }
  if (!force && event.phase != AssetUpdatePhase::downloadingFiles) return;
  const QString text = l10n::checkResourceUpdateLabel(event.completedFiles, event.totalFiles);
  if (text.isEmpty()) return;
  const ui::ViewContextPtr context = navigatorContext(ui);
  ui::AppMessageOverlay* overlay = context ? context->messageOverlay() : nullptr;
  if (!ui.presenter || !ui.presenter->isAvailable() || !overlay) {
    ui::logDialogUnavailable();
    return;
  }
  overlay->show(text, ui::AppMessageOptions{.id = QString::fromLatin1(kAssetUpdateProgressId),
                                            .autoDismiss = false,
                                            .showProgress = true,
                                            .progress = assetUpdateProgressFraction(event)});
}

void hideAssetUpdateProgress(const ui::UiContext& ui) {
  const ui::ViewContextPtr context = navigatorContext(ui);
  if (ui::AppMessageOverlay* overlay = context ? context->messageOverlay() : nullptr)
    overlay->dismiss(QString::fromLatin1(kAssetUpdateProgressId));
}

const state::Provider<AssetUpdateEnvironment> assetUpdateEnvironmentProvider{
    "assetUpdateEnvironmentProvider",
    [](state::Ref& ref) {
      AssetUpdateEnvironment env;
      env.service = ref.watch(startupVuvaDarServiceProvider);
      return env;
    },
    state::Lifetime::keepAlive};

AssetUpdateClientFactory assetUpdateClientFactory(state::ProviderContainer& container) {
  AssetUpdateEnvironment env = container.read(assetUpdateEnvironmentProvider);
  return [env](const QString& manifestUrl) { return std::make_shared<AssetUpdateClient>(manifestUrl, env); };
}

// What the queued runs share; they outlive neither the container nor this.
struct AssetUpdateRuntime::Core {
  ui::UiContext ui;
  std::shared_ptr<network::UpdatableAssets> slot;
  std::shared_ptr<const network::AssetBundle> builtIn;
  AssetLogSink log;
  AssetUpdateClientFactory factory;
  async::AsyncLock serial;
  bool disposed = false;

  static QCoro::Task<void> run(std::shared_ptr<Core> core, bool enabled, QString manifestUrl) {
    if (core->disposed) co_return;
    std::exception_ptr failure;
    try {
      auto configured = configureUpdatableAssets(*core->slot, core->builtIn, enabled, manifestUrl, core->factory);
      co_await configured;
      auto guard = co_await core->serial.lock();
      if (!core->disposed) {
        std::function<void(const AssetUpdateProgress&)> onProgress = [core](const AssetUpdateProgress& event) {
          if (!core->disposed) showAssetUpdateProgress(core->ui, event, false);
        };
        auto ran = runAssetUpdate(core->factory, enabled, manifestUrl, onProgress);
        co_await ran;  // the result shows nothing: the run's own log lines are all
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure)
      core->log(AssetLogLevel::warning, QStringLiteral("ASSET_UPDATE"),
                QStringLiteral("Runtime provider error: ") + shell::describeErrorForLog(failure));
    if (!core->disposed) hideAssetUpdateProgress(core->ui);
  }
};

AssetUpdateRuntime::AssetUpdateRuntime(state::ProviderContainer& container, ui::UiContext ui)
    : core_(std::make_shared<Core>()), container_(container) {
  const AssetUpdateEnvironment env = completeAssetUpdateEnvironment(container.read(assetUpdateEnvironmentProvider));
  core_->ui = std::move(ui);
  core_->slot = container.read(network::updatableAssetsProvider);
  core_->builtIn = env.builtIn;
  core_->log = env.log;
  core_->factory = assetUpdateClientFactory(container);
}

AssetUpdateRuntime::~AssetUpdateRuntime() { dispose(); }

void AssetUpdateRuntime::start() {
  if (subscription_) return;
  using Triple = std::tuple<bool, bool, std::string>;
  state::ListenOptions options;
  options.fireImmediately = true;
  subscription_ = container_.listen(
      remoteConfigStateStoreProvider.select([](const state::RemoteConfigState& s) {
        return Triple{s.isRemoteSynced, s.assetUpdateEnabled, s.assetUpdateManifestUrl};
      }),
      [core = core_](const Triple*, const Triple& next) {
        if (!std::get<0>(next)) return;
        async::spawnGuarded(Core::run(core, std::get<1>(next), QString::fromStdString(std::get<2>(next))),
                            "assetUpdateRuntimeProvider");
      },
      options);
}

void AssetUpdateRuntime::dispose() {
  if (core_->disposed) return;
  core_->disposed = true;
  subscription_.reset();
  hideAssetUpdateProgress(core_->ui);
}

const state::Provider<std::shared_ptr<AssetUpdateRuntime>> assetUpdateRuntimeProvider{
    "assetUpdateRuntimeProvider",
    [](state::Ref& ref) {
      auto runtime = std::make_shared<AssetUpdateRuntime>(ref.container(), ref.read(ui::uiContextProvider));
      ref.onDispose([runtime] { runtime->dispose(); });
      runtime->start();
      return runtime;
    },
    state::Lifetime::keepAlive};

QString resourceUpdateResultText(AssetUpdateCheckResult result) {
  const l10n::Messages text;
  switch (result) {
    case AssetUpdateCheckResult::updated: return text.resourceUpdateReady();
    case AssetUpdateCheckResult::upToDate: return text.resourceUpdateUpToDate();
    case AssetUpdateCheckResult::notAvailable: return text.resourceUpdateNotEnabled();
    case AssetUpdateCheckResult::failed: break;
  }
  return text.resourceUpdateFailed();
}

ResourceUpdateRowModel::ResourceUpdateRowModel(state::ProviderContainer& container, ui::ViewContextPtr rowContext,
                                               QObject* parent)
    : QObject(parent), container_(container), rowContext_(std::move(rowContext)) {}

QString ResourceUpdateRowModel::title() const { return l10n::Messages().checkResourceUpdate(); }
QString ResourceUpdateRowModel::subtitle() const { return l10n::Messages().checkResourceUpdateDesc(); }
QString ResourceUpdateRowModel::buttonLabel() const { return l10n::Messages().checkUpdate(); }

void ResourceUpdateRowModel::setChecking(bool checking) {
  if (checking_ == checking) return;
  checking_ = checking;
  emit checkingChanged();
}

void ResourceUpdateRowModel::tap() {
  if (!checking_) async::spawnGuarded(checkResourceUpdateNow(), "ResourceUpdateRow.checkResourceUpdateNow");
}

QCoro::Task<void> ResourceUpdateRowModel::checkResourceUpdateNow() {
  if (checking_) co_return;
  setChecking(true);
  const QPointer<ResourceUpdateRowModel> self(this);
  ui::UiContext ui;
  std::exception_ptr failure;
  try {
    ui = container_.read(ui::uiContextProvider);
    const state::RemoteConfigState config = container_.read(remoteConfigStateStoreProvider);
    const AssetUpdateClientFactory factory = assetUpdateClientFactory(container_);
    std::function<void(const AssetUpdateProgress&)> onProgress = [ui](const AssetUpdateProgress& event) {
      showAssetUpdateProgress(ui, event, true);  // the manifest phase shows the plain title
    };
    auto ran = runAssetUpdate(factory, config.assetUpdateEnabled, QString::fromStdString(config.assetUpdateManifestUrl),
                              onProgress);
    const AssetUpdateCheckResult result = co_await ran;
    if (self && onScreen()) ui::showAppMessage(*rowContext_, resourceUpdateResultText(result));
  } catch (...) {
    failure = std::current_exception();
  }
  hideAssetUpdateProgress(ui);
  // A model that outlived its row must not stay stuck in checking.
  if (self) setChecking(false);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qirvo::services
