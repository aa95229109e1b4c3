#pragma once
// The application's paths as far as core control needs them: the shipped core
// beside the executable, the core's home directory and the installed copy once an
// installation has run in this process.
#include <QString>
#include <optional>

namespace qirvo::core {

class AppPath {
 public:
  // executableDir empty: the running executable's directory. homeDir empty: the
  // application-support directory.
  explicit AppPath(QString executableDir = {}, QString homeDir = {});

  const QString& executableDir() const { return executableDir_; }
  const QString& homeDir() const { return homeDir_; }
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

}  // namespace qirvo::core
