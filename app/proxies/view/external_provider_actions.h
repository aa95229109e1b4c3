// The actions on the core's external providers: bring one or all of them up
// to date, and replace one's content with a file the user picks. Each runs
// under the guarded action, so a failure is logged and shown as an error
// dialog titled with the action's label, and marks its row only while it runs.
//
//   auto actions = ExternalProviderActions(container);
//   co_await actions.sync(provider);      // Sync chip
//   co_await actions.upload(provider);    // Upload chip
//   co_await actions.syncAll();           // the view's header action
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/proxies/models/proxy_models.h"
#include "app/state/provider/provider.h"

namespace qirvo::proxies {

// What the actions need of the core, the groups and the paths.
class ProviderCore {
 public:
  virtual ~ProviderCore() = default;
  // The core's error text; "" for success.
  virtual QCoro::Task<QString> update(QString name) = 0;
  virtual QCoro::Task<QString> sideLoad(QString name, QString content) = 0;
  virtual QCoro::Task<std::optional<ExternalProvider>> read(QString name) = 0;
  virtual QCoro::Task<> updateGroups() = 0;
  // The core's home directory, where relative provider paths lead.
  virtual QString homeDir() const = 0;
};

// Over the core controller, the proxies service and the app paths.
extern const state::Provider<std::shared_ptr<ProviderCore>> providerCoreProvider;

inline constexpr std::size_t kSyncBatchSize = 32;

// "n Years Ago" ... "Just" (also for a time in the future); whole units, rounded down.
QString formatUpdatedAgo(const QDateTime& time, const QDateTime& now);

// The file a provider's content goes to: a relative path under the home
// directory, an absolute one as given; none when the path, once its existing
// part is resolved (symbolic links and ".."), leaves the home directory.
std::optional<std::filesystem::path> providerFileInside(const QString& homeDir, const std::string& path);

// Strict UTF-8: none for malformed input.
std::optional<QString> decodeUtf8Strictly(const QByteArray& bytes);

class ExternalProviderActions {
 public:
  explicit ExternalProviderActions(state::ProviderContainer& container) : container_(container) {}

  QCoro::Task<> sync(ExternalProvider provider);
  QCoro::Task<> upload(ExternalProvider provider);
  QCoro::Task<> syncAll();

 private:
  state::ProviderContainer& container_;
};

}  // namespace qirvo::proxies
