#pragma once
// The identity of this installation: a version 4 UUID kept in ".installation_id"
// in the application-support directory and cached for the life of the process.
// The backend, the remote configuration and crash reporting all send it.
//
//   QString id = co_await processInstallationId().get();   // never fails
//
// Calls that overlap before the first load has finished share that one load,
// so a process never hands out two ids.
#include <QCoroTask>
#include <QRegularExpression>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/platform/file_operations.h"
#include "app/shell/startup/app_path.h"

namespace qirvo::account {

inline constexpr const char* kInstallationIdFileName = ".installation_id";
inline constexpr const char* kInstallationIdLogTag = "InstallationId";

// 36 lower-case characters in groups 8-4-4-4-12 with the version and variant
// digits of version 4; matched against the whole text, case-sensitively.
const QRegularExpression& uuidV4Pattern();
bool isInstallationId(const QString& text);

class InstallationId {
 public:
  struct Options {
    // The platform's application-support directory; none when it has none.
    shell::DirectoryLookup applicationSupport = {};
    platform::FileOperations* files = &platform::systemFileOperations();
    std::function<QString()> generate = {};  // randomUuidV4 when unset
  };

  explicit InstallationId(Options options);

  // The cached id; else the one loadOrCreate gives (cached). When that fails,
  // logs a warning and caches a fresh id that is not written: the next process
  // tries the file again.
  QCoro::Task<QString> get();
  // The id in the file, or a new one written there (atomically, no line end).
  // Throws when the directory is unknown or the file cannot be read or written.
  QCoro::Task<QString> loadOrCreate();

  std::optional<QString> cached() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The process's installation id, over the shared application-support setting.
InstallationId& processInstallationId();

}  // namespace qirvo::account
