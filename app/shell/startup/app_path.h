#pragma once
// The application's directories and the shipped core's path: the executable's
// directory, the home directory (the application-support directory, where the
// core's files, the profiles and the preference file live) and the installed copy
// of the core once an installation has run in this process.
#include <QString>
#include <optional>

namespace qirvo::shell {

class AppPath {
 public:
  // executableDir empty: the running executable's directory. homeDir empty: the
  // application-support directory.
  explicit AppPath(QString executableDir = {}, QString homeDir = {});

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
  QString executableDir_;
  QString homeDir_;
  std::optional<QString> installedCorePath_;
};

}  // namespace qirvo::shell
