#pragma once
// The application's directories and the shipped core's path: the executable's
// directory, the home directory (the application-support directory, where the
// core's files, the profiles and the preference file live) and the installed copy
// of the core once an installation has run in this process.
//
// With look-ups (the start-up context's form), four directories also come from
// the platform's path component, each a pending value that completes once:
// application support, temporary, application cache and downloads. homeDir stays
// the synchronous shared setting; the support look-up resolves to it once the
// platform has answered, and fails on its own when the platform fails.
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/state/async/completer.h"

namespace qirvo::platform {
class Messenger;
}

namespace qirvo::shell {

struct System;

// One look-up of the platform's path component: the directory, none when the
// platform has none, or a failure.
using DirectoryLookup = std::function<QCoro::Task<std::optional<QString>>()>;

struct PathLookups {
  DirectoryLookup applicationSupport;
  DirectoryLookup temporary;
  DirectoryLookup applicationCache;
  DirectoryLookup downloads;
};

// The four look-ups over the host's path channel.
PathLookups hostPathLookups(platform::Messenger& messenger);

// The application-support directory cannot hold the app's files.
class ApplicationSupportUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Creates the application-support directory with its parents when missing and
// checks that the app can write there. Throws ApplicationSupportUnavailable,
// "Application support directory cannot be used: <dir> (<reason>)", otherwise.
void ensureApplicationSupportDirectory(const QString& dir);

class AppPath {
 public:
  // executableDir empty: the running executable's directory. homeDir empty: the
  // application-support directory. No look-ups: the pending directories fail.
  explicit AppPath(QString executableDir = {}, QString homeDir = {});
  // Keeps the System and starts the four look-ups at once; none is awaited here.
  AppPath(std::shared_ptr<System> system, PathLookups lookups, QString executableDir = {}, QString homeDir = {});

  const std::shared_ptr<System>& system() const { return system_; }
  // Each gives the directory or the failure of its look-up.
  QCoro::Task<QString> applicationSupportDirectory() const;
  QCoro::Task<QString> temporaryDirectory() const;
  QCoro::Task<QString> applicationCacheDirectory() const;
  QCoro::Task<QString> downloadsDirectory() const;

  const QString& executableDir() const { return executableDir_; }
  const QString& homeDir() const { return homeDir_; }
  // "<home>/profiles": the configuration profiles and the providers' caches.
  QString profilesDir() const;
  QString coreExecutablePath() const;
  const std::optional<QString>& installedCorePath() const { return installedCorePath_; }
  void setInstalledCorePath(std::optional<QString> path) { installedCorePath_ = std::move(path); }
  // The installed copy when there is one, else the shipped core.
  QString corePath() const { return installedCorePath_ ? *installedCorePath_ : coreExecutablePath(); }

 private:
  struct Pending {
    async::Future<QString> support, temporary, cache, downloads;
  };
  void startLookups(PathLookups lookups);

  std::shared_ptr<System> system_;
  std::shared_ptr<Pending> pending_;
  QString executableDir_;
  QString homeDir_;
  std::optional<QString> installedCorePath_;
};

}  // namespace qirvo::shell
