#include "app/shell/startup/app_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include "app/state/async/spawn_guarded.h"

#include "app/platform/path_provider_client.h"
#include "app/shell/settings/shared_settings.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"

namespace qirvo::shell {

namespace {

QString runningExecutableDir() {
  const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
  const QString dir = QFileInfo(exe).path();
  return dir.isEmpty() ? QStringLiteral(".") : dir;
}

const QString kTag = QStringLiteral("PATH");

class DirectoryUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs one look-up into `into`; a failure is logged as "<method> failed: <error>".
// `onNone` decides what an answer of none becomes.
QCoro::Task<void> runLookup(DirectoryLookup lookup, const char* method, async::Completer<QString> into,
                            std::function<QCoro::Task<void>(async::Completer<QString>)> onNone,
                            std::function<QString(QString)> onValue) {
  std::optional<QString> answer;
  try {
    answer = co_await lookup();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    appLogger().tagError(kTag, QString::fromLatin1(method) + QStringLiteral(" failed: ") + describeErrorForLog(error));
    into.completeError(error);
    co_return;
  }
  if (!answer) {
    co_await onNone(into);
    co_return;
  }
  into.complete(onValue(*answer));
}

QCoro::Task<void> failNone(const char* method, async::Completer<QString> into) {
  const QString message = QString::fromLatin1(method) + QStringLiteral(" returned null");
  appLogger().tagError(kTag, QString::fromLatin1(method) + QStringLiteral(" failed: ") + message);
  into.completeError(std::make_exception_ptr(DirectoryUnavailable(message.toStdString())));
  co_return;
}

}  // namespace

PathLookups hostPathLookups(platform::Messenger& messenger) {
  auto client = platform::PathProviderClient::of(messenger);
  auto lookup = [client](const char* method) -> DirectoryLookup {
    const QString name = QString::fromLatin1(method);
    return [client, name] { return client->directory(name); };
  };
  return {lookup("getApplicationSupportDirectory"), lookup("getTemporaryDirectory"),
          lookup("getApplicationCacheDirectory"), lookup("getDownloadsDirectory")};
}

void ensureApplicationSupportDirectory(const QString& dir) {
  auto unusable = [&dir](const std::string& reason) {
    return ApplicationSupportUnavailable("Application support directory cannot be used: " + dir.toStdString() + " (" +
                                         reason + ")");
  };
  if (dir.isEmpty()) throw ApplicationSupportUnavailable("Unable to get application support directory");
  const std::filesystem::path path = dir.toStdString();
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) throw unusable(ec.message());
  if (!std::filesystem::is_directory(path, ec)) throw unusable(ec ? ec.message() : std::string("Not a directory"));
  if (::access(path.c_str(), W_OK | X_OK) != 0) throw unusable(std::strerror(errno));
}

AppPath::AppPath(QString executableDir, QString homeDir)
    : executableDir_(executableDir.isEmpty() ? runningExecutableDir() : std::move(executableDir)),
      homeDir_(homeDir.isEmpty() ? platform::applicationSupportDirectory() : std::move(homeDir)) {}

AppPath::AppPath(std::shared_ptr<System> system, PathLookups lookups, QString executableDir, QString homeDir)
    : AppPath(std::move(executableDir), std::move(homeDir)) {
  system_ = std::move(system);
  startLookups(std::move(lookups));
}

void AppPath::startLookups(PathLookups lookups) {
  async::Completer<QString> support, temporary, cache, downloads;
  pending_ = std::make_shared<Pending>(Pending{support.future(), temporary.future(), cache.future(), downloads.future()});
  // Only readers see a failed look-up; nobody else is told.
  for (const auto* f : {&pending_->support, &pending_->temporary, &pending_->cache, &pending_->downloads})
    f->markHandled();
  auto keep = [](QString dir) { return dir; };
  const QString home = homeDir_;
  async::spawnGuarded(runLookup(lookups.applicationSupport, "getApplicationSupportDirectory", support,
                                [](auto into) { return failNone("getApplicationSupportDirectory", into); },
                                [home](QString) { return home; }),
                      "AppPath.applicationSupport");
  async::spawnGuarded(runLookup(lookups.temporary, "getTemporaryDirectory", temporary,
                                [](auto into) { return failNone("getTemporaryDirectory", into); }, keep),
                      "AppPath.temporary");
  async::spawnGuarded(runLookup(lookups.applicationCache, "getApplicationCacheDirectory", cache,
                                [](auto into) { return failNone("getApplicationCacheDirectory", into); }, keep),
                      "AppPath.applicationCache");
  const async::Future<QString> temp = pending_->temporary;
  async::spawnGuarded(
      runLookup(lookups.downloads, "getDownloadsDirectory", downloads,
                [temp](async::Completer<QString> into) -> QCoro::Task<void> {
                  appLogger().tagWarn(kTag, QStringLiteral("getDownloadsDirectory returned null, fallback to temp directory"));
                  try {
                    into.complete(co_await temp);
                  } catch (...) {
                    into.completeError(std::current_exception());
                  }
                },
                keep),
      "AppPath.downloads");
}

namespace {

QCoro::Task<QString> readPending(std::shared_ptr<const void> pending, const async::Future<QString>* future) {
  if (!pending) throw std::logic_error("the directory look-ups were not started");
  const async::Future<QString> f = *future;
  co_return co_await f;
}

}  // namespace

QCoro::Task<QString> AppPath::applicationSupportDirectory() const {
  return readPending(pending_, pending_ ? &pending_->support : nullptr);
}
QCoro::Task<QString> AppPath::temporaryDirectory() const {
  return readPending(pending_, pending_ ? &pending_->temporary : nullptr);
}
QCoro::Task<QString> AppPath::applicationCacheDirectory() const {
  return readPending(pending_, pending_ ? &pending_->cache : nullptr);
}
QCoro::Task<QString> AppPath::downloadsDirectory() const {
  return readPending(pending_, pending_ ? &pending_->downloads : nullptr);
}

QString AppPath::profilesDir() const { return QDir(homeDir_).filePath(QStringLiteral("profiles")); }

QString AppPath::coreExecutablePath() const { return QDir(executableDir_).filePath(QStringLiteral("QirvoVPNCore")); }

}  // namespace qirvo::shell
