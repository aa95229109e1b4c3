#include "app/main/background_task.h"

#include <QFuture>
#include <QCoroFuture>

#include <exception>
#include <memory>
#include <optional>

#include "app/main/headless_steps.h"
#include "app/proxies/subscription_service.h"
#include "app/shell/container/container_start.h"
#include "app/shell/container/root_container.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/startup/vuvadar_service.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::app {

namespace {

const QString kBgTask = QStringLiteral("BG_TASK");

QCoro::Task<void> initFullLogger() {
  QFuture<void> ready = shell::initAppLogger();
  co_await ready;
}

}  // namespace

QCoro::Task<bool> BackgroundTaskScheduler::run(QString taskName, QVariantMap inputData) {
  if (!handler_) co_return false;
  if (taskName.isEmpty()) taskName = QString::fromLatin1(kDefaultTaskName);
  Handler handler = handler_;
  auto ran = handler(taskName, inputData);
  const bool result = co_await ran;
  co_return result;
}

bool isSubscriptionRefreshTask(const QString& taskName) {
  return taskName == QLatin1String(kSubscriptionRefreshTaskName) ||
         taskName == QLatin1String(BackgroundTaskScheduler::kSystemFetchTaskName) ||
         taskName == QLatin1String(BackgroundTaskScheduler::kDefaultTaskName);
}

void backgroundTaskCallbackDispatcher(BackgroundTaskScheduler& scheduler, HeadlessEntryOptions options,
                                      std::function<QCoro::Task<bool>()> refresh) {
  if (!refresh) {
    auto shared = std::make_shared<HeadlessEntryOptions>(std::move(options));
    refresh = [shared] { return runBackgroundSubscriptionRefresh(*shared); };
  }
  scheduler.registerHandler([refresh](QString taskName, QVariantMap) -> QCoro::Task<bool> {
    if (!isSubscriptionRefreshTask(taskName)) co_return true;
    auto refreshed = refresh();
    const bool result = co_await refreshed;
    co_return result;
  });
}

QCoro::Task<bool> runBackgroundSubscriptionRefresh(HeadlessEntryOptions options) {
  std::shared_ptr<shell::CrashManager> crash;
  std::optional<shell::StartupContext> context;
  std::unique_ptr<state::ProviderContainer> container;
  std::exception_ptr failure;
  try {
    auto logger = options.initLogger ? options.initLogger() : initFullLogger();
    co_await logger;
    shell::appLogger().tagInfo(kBgTask, QStringLiteral("开始后台订阅刷新"));

    crash = detail::createCrashManager(options);
    crash->init();
    auto prepared = detail::prepareFreshContext(options, *crash);
    context = co_await prepared;

    shell::RootContainerOptions containerOptions;
    containerOptions.isService = true;
    containerOptions.messenger = options.messenger;
    containerOptions.extraOverrides = std::move(options.extraOverrides);
    container = shell::initializeRootContainer(crash, *context, std::move(containerOptions));
    auto preloaded = shell::preloadProviders(*container);
    co_await preloaded;
    shell::wireContainerServices(*container);

    const HeadlessSteps steps = container->read(headlessStepsProvider);
    auto synced = steps.syncVpnRunState();
    co_await synced;

    std::shared_ptr<proxies::SubscriptionService> subscriptions = container->read(proxies::subscriptionServiceProvider);
    auto fetched = subscriptions->fetchFromApi();
    std::optional<proxies::Subscription> subscription = co_await fetched;
    if (!subscription) {
      shell::appLogger().tagInfo(kBgTask, QStringLiteral("后台订阅刷新跳过（未登录或获取失败）"));
    } else {
      auto saved = subscriptions->save(*subscription);
      co_await saved;
      shell::appLogger().tagInfo(kBgTask, QStringLiteral("后台订阅刷新成功"));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    shell::appLogger().tagWarn(kBgTask, QStringLiteral("后台订阅刷新失败: ") + errorText(failure));
  }
  // Nothing of the task outlives its result.
  if (container) container->dispose();
  container.reset();
  if (context && context->vuvaDarService) context->vuvaDarService->dispose();
  if (crash) crash->dispose();
  co_return !failure;
}

}  // namespace qirvo::app
