/*
 * Starts the VPN without a window: context, container, stores, locale, assets, core, then the
 * configuration and the VPN itself. _service drives the sequence and awaits each task before the
 * next step. A failed core preload is only logged, while a core init that returns a failure or a
 * config apply that fails ends the sequence with a run marked as not started. Errors from the
 * other steps, such as the context or the VPN start, are thrown to the caller. Progress goes both
 * to the crash manager's events and to the log.
 */
#include "app/main/service_entry.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/config/apply/config_apply_service.h"
#include "app/l10n/locale_resolution.h"
#include "app/main/headless_steps.h"
#include "app/network/assets/asset_bundle.h"
#include "app/network/geo/geo_file_manager.h"
#include "app/services/assets/managed_asset_bundle.h"
#include "app/shell/container/container_start.h"
#include "app/shell/registry/registry_config.h"
#include "app/shell/container/root_container.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/shell/sensitive/unsafe_box.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::app {

namespace {

const QString kService = QStringLiteral("SERVICE");

QString sealed(const QString& text) { return shell::SensitiveValue(text).toString(); }

QCoro::Task<void> fixBuiltInAssets(state::ProviderContainer& container) {
  std::shared_ptr<network::UpdatableAssets> slot = container.read(network::updatableAssetsProvider);
  std::shared_ptr<const network::AssetBundle> builtIn = std::make_shared<network::ResourceAssetBundle>();
  // Yields a null client for every argument, leaving the built-in resources as the only source
  // passed in.
  services::AssetUpdateClientFactory noClient = [](const QString&) { return nullptr; };
  auto configured = services::configureUpdatableAssets(*slot, builtIn, false, QString(), noClient);
  co_await configured;
}

// Step 9: a failure is logged and passed over.
QCoro::Task<void> preloadCore(shell::CrashManager& crash, const HeadlessSteps& steps) {
  // Both ways of failing end up here: the step may return a message or throw, and empty text
  // counts as started.
  QString failure;
  try {
    auto preloaded = steps.preloadCore();
    failure = co_await preloaded;
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  if (failure.isEmpty()) co_return;
  crash.logImportant(QStringLiteral("Service core preload failed"), {{QStringLiteral("error"), sealed(failure)}});
  shell::appLogger().tagError(kService, QStringLiteral("core preload failed: ") + failure);
}

// Steps 12 to 14 after a clean core init.
QCoro::Task<bool> applyAndStart(shell::CrashManager& crash, state::ProviderContainer& container,
                                const HeadlessSteps& steps) {
  crash.logImportant(QStringLiteral("Service applying config before VPN start"));
  shell::appLogger().tagInfo(kService, QStringLiteral("Applying config before VPN start"));
  bool applied = false;
  // Stays empty when applyConfig itself returns false; the handler fills it only after a throw.
  QString errorType;
  // Covers the provider read as well as the apply, so a service that cannot be built is handled
  // like a failed apply.
  try {
    std::shared_ptr<config::ConfigApplyService> apply = container.read(config::configApplyServiceProvider);
    config::ApplyConfigFlags flags;
    flags.silence = true;
    auto run = apply->applyConfig(flags);
    applied = co_await run;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    applied = serviceApplyConfigErrorHandler(error, QString(), errorType);
  }
  if (!applied) {
    shell::appLogger().tagWarn(kService, QStringLiteral("Apply config returned false before VPN start"));
    // A thrown std::runtime_error adds errorType runtime_error to the message; a plain false sends
    // the message alone.
    std::vector<std::pair<QString, QString>> data{{QStringLiteral("message"), QStringLiteral("applyConfig returned false")}};
    if (!errorType.isEmpty()) data.emplace_back(QStringLiteral("errorType"), errorType);
    crash.logImportant(QStringLiteral("Service core setup failed"), data);
    co_return false;
  }
  crash.logImportant(QStringLiteral("Service config applied, starting VPN"));
  shell::appLogger().tagInfo(kService, QStringLiteral("Config applied, starting VPN"));
  // Outside the try block: an error here leaves _service and reaches runService, which logs it and
  // finishes with code 1.
  auto started = steps.startVpn();
  co_await started;
  co_return true;
}

}  // namespace

// Always returns false, so the caller can assign the result straight to its applied flag; the type
// name travels back through rememberedType.
bool serviceApplyConfigErrorHandler(const std::exception_ptr& error, const QString& stackTrace,
                                    QString& rememberedType) {
  rememberedType = errorTypeName(error);
  shell::appLogger().tagError(kService, QStringLiteral("Apply config failed before VPN start: ") + errorText(error),
                              stackTrace);
  return false;
}

QCoro::Task<ServiceRun> _service(HeadlessEntryOptions options) {
  shell::configureUnsafeBox();
  std::shared_ptr<shell::CrashManager> crash = detail::createCrashManager(options);
  crash->init();
  crash->logImportant(QStringLiteral("Service starting"));
  shell::appLogger().tagInfo(QStringLiteral("APP"),
                             QStringLiteral("Service starting | version=") + crash->appVersionLabelText());

  // The task takes options by reference, so the overrides are moved out of them only after it has
  // been awaited.
  auto prepared = detail::prepareFreshContext(options, *crash);
  // Kept for the life of the process, like the container and the crash manager.
  auto context = std::make_shared<shell::StartupContext>(co_await prepared);

  shell::RootContainerOptions containerOptions;
  containerOptions.isService = true;
  containerOptions.messenger = options.messenger;
  containerOptions.extraOverrides = std::move(options.extraOverrides);
  std::shared_ptr<state::ProviderContainer> container =
      shell::initializeRootContainer(crash, *context, std::move(containerOptions));
  auto preloaded = shell::preloadProviders(*container);
  co_await preloaded;

  // Read after the preload, once the stores are loaded; with no stored locale the loader gets
  // nullopt.
  const std::optional<std::string> storedLocale = container->read(state::appSettingProvider).locale;
  l10n::loadHeadlessLocale(storedLocale ? std::optional<QString>(QString::fromStdString(*storedLocale)) : std::nullopt);
  shell::wireContainerServices(*container);
  auto assets = fixBuiltInAssets(*container);
  co_await assets;

  // Kept in this frame until the end, because a running step uses the captures stored inside it.
  const HeadlessSteps steps = container->read(headlessStepsProvider);
  auto corePreload = preloadCore(*crash, steps);
  co_await corePreload;

  const int version = int(context->osMajorVersion);
  crash->logImportant(QStringLiteral("Service initializing core"), {{QStringLiteral("version"), QString::number(version)}});
  auto init = steps.initCore(version);
  const core::CoreInitResult result = co_await init;

  // Remains false when core init reports a failure: no config is applied, but the run is still
  // returned, and runService then finishes with code 1.
  bool started = false;
  if (result.failure) {
    const core::CoreInitFailure& failure = *result.failure;
    const bool geo = failure.kind == core::CoreInitFailureKind::geo;
    if (geo)
      shell::appLogger().tagError(kService, QStringLiteral("Geo init failed before VPN start: ") + failure.message);
    else
      shell::appLogger().tagWarn(kService, QStringLiteral("Core init failed before VPN start: ") + failure.message);
    std::vector<std::pair<QString, QString>> data{{QStringLiteral("kind"), geo ? QStringLiteral("geo") : QStringLiteral("core")}};
    // Left out when empty, so the event then carries the kind alone.
    if (!failure.message.isEmpty()) data.emplace_back(QStringLiteral("details"), sealed(failure.message));
    crash->logImportant(QStringLiteral("Service core init failed"), data);
  } else {
    auto applied = applyAndStart(*crash, *container, steps);
    started = co_await applied;
  }

  // Shares ownership of the crash manager, context and container, so they outlive this coroutine
  // for as long as the run is kept.
  ServiceRun run{started, crash, context, container};
  co_return run;
}

}  // namespace qirvo::app
