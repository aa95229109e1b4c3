// The background task entry: a small scheduler layer that carries one handler
// for named tasks, the dispatcher that registers ours, and the subscription
// refresh it runs in a container of its own, disposed before the result.
//
//   BackgroundTaskScheduler scheduler;
//   backgroundTaskCallbackDispatcher(scheduler, options);
//   bool ok = co_await scheduler.run(QStringLiteral("com.brimsel.vpn.subscriptionRefresh"));
#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariantMap>

#include <functional>

#include "app/main/headless_entry.h"

namespace qirvo::app {

inline constexpr const char* kSubscriptionRefreshTaskName = "com.brimsel.vpn.subscriptionRefresh";

// Carries the handler of named tasks and runs one task by name.
class BackgroundTaskScheduler {
 public:
  // The name the layer gives a fetch the system starts on its own.
  static constexpr const char* kSystemFetchTaskName = "com.brimsel.vpn.systemBackgroundFetch";
  // The name of a task started without one.
  static constexpr const char* kDefaultTaskName = "com.brimsel.vpn.defaultBackgroundTask";

  // (task name, input data) -> true: done or nothing to do, false: failed.
  using Handler = std::function<QCoro::Task<bool>(QString, QVariantMap)>;

  // A later handler replaces the earlier one.
  void registerHandler(Handler handler) { handler_ = std::move(handler); }
  bool hasHandler() const { return bool(handler_); }
  // Without a handler the task fails (false); an empty name is the default task.
  QCoro::Task<bool> run(QString taskName, QVariantMap inputData);

 private:
  Handler handler_;
};

// Whether the handler refreshes the subscription for this task name.
bool isSubscriptionRefreshTask(const QString& taskName);

// Registers the handler: the refresh for the names of the table, true at once
// for any other name (nothing created, nothing logged). `refresh` none: the
// subscription refresh with `options`.
void backgroundTaskCallbackDispatcher(BackgroundTaskScheduler& scheduler, HeadlessEntryOptions options,
                                      std::function<QCoro::Task<bool>()> refresh);

// Steps 1 to 7: every error is caught, logged and answered false after what
// exists is disposed (container, native library, crash manager, in that order).
QCoro::Task<bool> runBackgroundSubscriptionRefresh(HeadlessEntryOptions options);

}  // namespace qirvo::app
