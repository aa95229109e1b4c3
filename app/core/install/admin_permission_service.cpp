#include "app/core/install/admin_permission_service.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "app/network/assets/file_worker.h"
#include "app/platform/command_runner.h"
#include "app/platform/durable_file.h"
#include "app/platform/macos_tool_paths.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/shell/startup/app_path.h"

namespace qirvo::core {
namespace {

const QString kTag = QStringLiteral("AUTH");
const QString kStat = QString::fromLatin1(platform::kStatPath);
const QString kOsascript = QString::fromLatin1(platform::kOsascriptPath);
const QString kChmod = QString::fromLatin1(platform::kChmodPath);

std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(path.toStdString()); }

// A tool that could not start is the caller's error, not a "no".
platform::CommandResult started(platform::CommandResult result, const QString& program) {
  if (!result.started) {
    throw std::runtime_error((program + QStringLiteral(" could not be started: ") + result.errorText).toStdString());
  }
  return result;
}

QStringList scriptFrame(const QStringList& bindings, const QString& scriptLine) {
  QStringList args{QStringLiteral("-e"), QStringLiteral("on run argv")};
  for (const auto& b : bindings) args << QStringLiteral("-e") << b;
  args << QStringLiteral("-e") << scriptLine << QStringLiteral("-e") << QStringLiteral("end run");
  return args;
}

bool isLowerHexDigest(const QString& text) {
  if (text.size() != 64) return false;
  for (QChar c : text) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  }
  return true;
}

QString hashOf(const QString& path, platform::FileOperations& files) {
  return QString::fromStdString(platform::sha256OfFile(fsPath(path), files));
}

// Empty when the file is a regular file (not a link) with `hash`; otherwise why not.
QString fileProblem(const QString& path, const QString& hash, platform::FileOperations& files) {
  struct stat st {};
  if (::lstat(fsPath(path).c_str(), &st) != 0) return QStringLiteral("unreadable");
  if (S_ISLNK(st.st_mode)) return QStringLiteral("a link");
  if (!S_ISREG(st.st_mode)) return QStringLiteral("not a regular file");
  try {
    if (hashOf(path, files) != hash) return QStringLiteral("content differs");
  } catch (const std::exception&) {
    return QStringLiteral("unreadable");
  }
  return {};
}

// None when the hash file is missing or unreadable: the copy is then replaced.
std::optional<QString> storedHash(const QString& hashPath, platform::FileOperations& files) {
  try {
    const auto text = platform::readFileIfPresent(fsPath(hashPath), files);
    if (!text) return std::nullopt;
    return QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size())).trimmed();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// What the copy decision needs to know about the files.
struct Survey {
  bool shippedExists = false;
  QString shippedHash;
  std::optional<QString> stored;
  bool installedExists = false;
  QString installedProblem;  // only when the stored hash matches
};

Survey survey(const QString& shipped, const QString& installed, const QString& hashPath,
              platform::FileOperations& files) {
  Survey s;
  struct stat st {};
  s.shippedExists = ::stat(fsPath(shipped).c_str(), &st) == 0;
  if (!s.shippedExists) return s;
  s.shippedHash = hashOf(shipped, files);
  s.stored = storedHash(hashPath, files);
  s.installedExists = ::lstat(fsPath(installed).c_str(), &st) == 0;
  if (s.installedExists && s.stored == s.shippedHash) s.installedProblem = fileProblem(installed, s.shippedHash, files);
  return s;
}

}  // namespace

QString authorizeCodeName(AuthorizeCode code) {
  switch (code) {
    case AuthorizeCode::none: return QStringLiteral("none");
    case AuthorizeCode::success: return QStringLiteral("success");
    case AuthorizeCode::error: return QStringLiteral("error");
  }
  return {};
}

QStringList runWithAdministratorPrivileges(const QStringList& commandPrefixes, const QString& targetPath) {
  if (commandPrefixes.isEmpty()) throw std::invalid_argument("commandPrefixes: must not be empty");
  QStringList pieces;
  for (const auto& prefix : commandPrefixes) pieces << QStringLiteral("\"") + prefix + QStringLiteral("\" & quotedPath");
  const QString line = QStringLiteral("do shell script ") + pieces.join(QStringLiteral(" & \" && \" & ")) +
                       QStringLiteral(" with administrator privileges");
  return scriptFrame({QStringLiteral("set targetPath to item 1 of argv"),
                      QStringLiteral("set quotedPath to quoted form of targetPath")},
                     line)
         << targetPath;
}

QStringList verifiedAuthorizationArguments(const QString& targetPath, const QString& expectedHash) {
  // The hash is compared to the root-owned file's: once chown has run the user
  // can no longer change the bytes that receive the set-user-ID bit.
  const QString line =
      QStringLiteral("do shell script \"") + QLatin1String(platform::kChownPath) +
      QStringLiteral(" -h root:admin \" & quotedPath & \" && [ \\\"$(") + QLatin1String(platform::kShasumPath) +
      QStringLiteral(" -a 256 \" & quotedPath & \" | ") + QLatin1String(platform::kCutPath) +
      QStringLiteral(" -d ' ' -f 1)\\\" = \" & quoted form of expectedHash & \" ] && ") + kChmod +
      QStringLiteral(" -h u+s \" & quotedPath with administrator privileges");
  return scriptFrame({QStringLiteral("set targetPath to item 1 of argv"), QStringLiteral("set expectedHash to item 2 of argv"),
                      QStringLiteral("set quotedPath to quoted form of targetPath")},
                     line)
         << targetPath << expectedHash;
}

bool statShowsAdminOwnership(const QString& statOutput) {
  const QString text = statOutput.trimmed();
  return text.startsWith(QStringLiteral("root:admin")) && text.contains(QStringLiteral("rws"));
}

AdminPermissionService::AdminPermissionService(shell::AppPath& paths, platform::CommandRunner& runner,
                                               platform::FileOperations& files, LogSink log, network::FileWorker* worker)
    : paths_(paths),
      runner_(runner),
      files_(files),
      log_(std::move(log)),
      ownWorker_(worker ? nullptr : std::make_unique<network::FileWorker>()),
      worker_(worker ? *worker : *ownWorker_) {}

AdminPermissionService::~AdminPermissionService() = default;

QString AdminPermissionService::installedPath() const {
  return QString::fromStdString((fsPath(paths_.homeDir()) / kCoreFileName).string());
}

QString AdminPermissionService::hashFilePath() const {
  return QString::fromStdString((fsPath(paths_.homeDir()) / kHashFileName).string());
}

QString AdminPermissionService::hashFile(const QString& path) const { return hashOf(path, files_); }

QCoro::Task<QString> AdminPermissionService::shippedHash() {
  auto job = worker_.run([path = paths_.coreExecutablePath(), &files = files_] { return hashOf(path, files); });
  co_return co_await std::move(job);
}

void AdminPermissionService::info(const QString& message) const {
  if (log_) log_(LogLevel::info, kTag, message);
  else shell::appLogger().tagInfo(kTag, message);
}

void AdminPermissionService::warn(const QString& message) const {
  if (log_) log_(LogLevel::warning, kTag, message);
  else shell::appLogger().tagWarn(kTag, message);
}

QCoro::Task<bool> AdminPermissionService::installCoreCopy() {
  const QString installed = installedPath();
  paths_.setInstalledCorePath(installed);

  const QString shipped = paths_.coreExecutablePath();
  auto surveyed = worker_.run(
      [shipped, installed, hashPath = hashFilePath(), &files = files_] { return survey(shipped, installed, hashPath, files); });
  const Survey found = co_await std::move(surveyed);
  if (!found.shippedExists) {
    warn(QStringLiteral("Bundled core not found at: ") + shell::SensitiveValue(shipped).toString());
    co_return false;
  }
  const QString& shippedHash = found.shippedHash;
  info(QStringLiteral("Bundled core hash: ") + shippedHash);
  const std::optional<QString>& stored = found.stored;
  const bool installedExists = found.installedExists;
  if (!installedExists) {
    info(QStringLiteral("External core not found, will copy"));
  } else if (!stored || *stored != shippedHash) {
    info(QStringLiteral("Core hash mismatch (installed: ") + (stored ? *stored : QStringLiteral("null")) +
         QStringLiteral(", bundled: ") + shippedHash + QStringLiteral("), will update"));
  } else if (!found.installedProblem.isEmpty()) {
    // ".core_hash" is the user's to write; the file itself decides.
    info(QStringLiteral("External core is not the bundled core (") + found.installedProblem +
         QStringLiteral("), will replace"));
  } else {
    info(QStringLiteral("External core hash matches, skip copy"));
    co_return false;
  }

  try {
    auto copy = copyCore(shippedHash, installedExists);
    co_await std::move(copy);
  } catch (const std::exception& e) {
    warn(QStringLiteral("Failed to copy core: ") + QString::fromUtf8(e.what()));
    co_return false;
  }
  info(QStringLiteral("Core copied to: ") + shell::SensitiveValue(installed).toString());
  co_return true;
}

QCoro::Task<void> AdminPermissionService::copyCore(QString shippedHash, bool installedExists) {
  const QString installed = installedPath();
  auto removal = worker_.run([home = paths_.homeDir(), installed, installedExists, &files = files_] {
    std::filesystem::create_directories(fsPath(home));
    return !installedExists || files.unlink(fsPath(installed)) == 0;
  });
  const bool removed = co_await std::move(removal);
  if (!removed) {
    // A root-owned copy in the user's directory: removing it takes the administrator.
    const QStringList removeArgs =
        runWithAdministratorPrivileges({QString::fromLatin1(platform::kRmPath) + QStringLiteral(" -f ")}, installed);
    auto run = runner_.run(kOsascript, removeArgs);
    const auto privileged = started(co_await std::move(run), kOsascript);
    if (privileged.exitCode != 0) warn(QStringLiteral("Failed to remove old core with admin: ") + privileged.stderrText);
  }

  // A new file renamed into place: whatever sits at the path (a link included)
  // is replaced, never followed.
  auto write = worker_.run([shipped = paths_.coreExecutablePath(), installed, shippedHash, &files = files_] {
    const auto bytes = platform::readFileIfPresent(fsPath(shipped), files);
    if (!bytes) throw std::runtime_error("the bundled core disappeared");
    platform::AtomicWriteOptions executable;
    executable.mode = 0755;
    platform::writeFileAtomically(fsPath(installed), *bytes, executable, files);
    if (hashOf(installed, files) != shippedHash) throw std::runtime_error("the copied core does not match the bundled core");
  });
  co_await std::move(write);

  QStringList chmodArgs;
  chmodArgs << QStringLiteral("+x") << installed;
  auto chmod = runner_.run(kChmod, chmodArgs);
  started(co_await std::move(chmod), kChmod);
  auto hashWrite = worker_.run([hashPath = hashFilePath(), shippedHash, &files = files_] {
    platform::AtomicWriteOptions hashOptions;
    hashOptions.mode = 0644;
    platform::writeFileAtomically(fsPath(hashPath), shippedHash.toStdString(), hashOptions, files);
  });
  co_await std::move(hashWrite);
}

QCoro::Task<bool> AdminPermissionService::hasAdminOwnership() {
  const QString path = paths_.corePath();
  QStringList args;
  args << QStringLiteral("-f") << QStringLiteral("%Su:%Sg %Sp") << path;
  auto statRun = runner_.run(kStat, args);
  const auto result = started(co_await std::move(statRun), kStat);
  if (!statShowsAdminOwnership(result.stdoutText)) co_return false;
  if (path != installedPath()) co_return true;
  // A root-owned copy that is no longer the shipped core is not ours to run.
  auto check = worker_.run([shipped = paths_.coreExecutablePath(), path, &files = files_] {
    try {
      return fileProblem(path, hashOf(shipped, files), files).isEmpty();
    } catch (const std::exception&) {
      return false;
    }
  });
  co_return co_await std::move(check);
}

QCoro::Task<AuthorizeCode> AdminPermissionService::authorize(QString corePath) {
  const QString expected = co_await shippedHash();
  if (!isLowerHexDigest(expected)) throw std::runtime_error("unexpected hash form of the bundled core");
  const QStringList args = verifiedAuthorizationArguments(corePath, expected);
  auto prompt = runner_.run(kOsascript, args);
  const auto result = started(co_await std::move(prompt), kOsascript);
  if (result.exitCode == 0) co_return AuthorizeCode::success;
  warn(QStringLiteral("macOS authorize failed: ") + shell::SensitiveValue(result.stderrText).toString());
  co_return AuthorizeCode::error;
}

QCoro::Task<AuthorizeCode> AdminPermissionService::ensureAuthorized() {
  const QString path = paths_.corePath();
  if (co_await hasAdminOwnership()) co_return AuthorizeCode::none;
  auto authorisation = authorize(path);
  co_return co_await std::move(authorisation);
}

}  // namespace qirvo::core
