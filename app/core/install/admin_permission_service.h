#pragma once
// The installed copy of the core in the home directory and its administrator
// privileges: a copy of the shipped core, owned by root:admin with the
// set-user-ID bit, so that the core (and only the core) runs as root in TUN mode.
//
// A set-user-ID root binary must only ever be made from bytes we shipped, so the
// copy itself is checked (a regular file, no link, the shipped SHA-256), not only
// the user-writable ".core_hash"; the administrator script changes the owner
// first, checks the hash of the then root-owned file and only then sets the bit.
// Every tool runs from its fixed absolute path; the path and the hash reach the
// script only as run arguments, quoted by AppleScript itself.
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "app/platform/file_operations.h"

namespace qirvo::network {
class FileWorker;
}
namespace qirvo::platform {
class CommandRunner;
}
namespace qirvo::shell {
class AppPath;
}

namespace qirvo::core {

enum class AuthorizeCode { none, success, error };

QString authorizeCodeName(AuthorizeCode code);

// The osascript arguments that run the prefixes, each followed by the quoted
// target path, joined by "&&", with administrator privileges. Throws
// std::invalid_argument ("commandPrefixes: must not be empty") for no prefixes.
QStringList runWithAdministratorPrivileges(const QStringList& commandPrefixes, const QString& targetPath);

// The osascript arguments that give `targetPath` to root:admin, check that its
// SHA-256 is `expectedHash` and only then set its set-user-ID bit.
QStringList verifiedAuthorizationArguments(const QString& targetPath, const QString& expectedHash);

class AdminPermissionService {
 public:
  enum class LogLevel { info, warning };
  // Where the service's lines go; the application's logger when empty.
  using LogSink = std::function<void(LogLevel, const QString& tag, const QString& message)>;

  // The file work (hashing, the copy, the atomic writes) runs on `worker`, or on
  // a worker of its own when none is given, never on the event loop.
  AdminPermissionService(shell::AppPath& paths, platform::CommandRunner& runner,
                         platform::FileOperations& files = platform::systemFileOperations(), LogSink log = {},
                         network::FileWorker* worker = nullptr);
  ~AdminPermissionService();
  AdminPermissionService(const AdminPermissionService&) = delete;
  AdminPermissionService& operator=(const AdminPermissionService&) = delete;

  static constexpr const char* kCoreFileName = "QirvoVPNCore";
  static constexpr const char* kHashFileName = ".core_hash";

  QString installedPath() const;
  QString hashFilePath() const;

  // True when a new copy of the shipped core was installed now. Reading or
  // hashing the shipped core, or a tool that cannot start, throws.
  QCoro::Task<bool> installCoreCopy();
  // The core at the current core path is owned by root:admin with set-user-ID
  // and, for the installed copy, is still the shipped core's bytes.
  QCoro::Task<bool> hasAdminOwnership();
  QCoro::Task<AuthorizeCode> authorize(QString corePath);
  QCoro::Task<AuthorizeCode> ensureAuthorized();

  // Lowercase hexadecimal SHA-256 of the file, read in blocks (blocking).
  QString hashFile(const QString& path) const;

 private:
  QCoro::Task<void> copyCore(QString shippedHash, bool installedExists);
  // The shipped core's hash, on the worker.
  QCoro::Task<QString> shippedHash();
  void info(const QString& message) const;
  void warn(const QString& message) const;

  shell::AppPath& paths_;
  platform::CommandRunner& runner_;
  platform::FileOperations& files_;
  LogSink log_;
  std::unique_ptr<network::FileWorker> ownWorker_;
  network::FileWorker& worker_;
};

// Owned iff the trimmed output of `stat -f "%Su:%Sg %Sp"` begins with
// "root:admin" and contains "rws".
bool statShowsAdminOwnership(const QString& statOutput);

}  // namespace qirvo::core
