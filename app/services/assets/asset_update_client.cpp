#include "app/services/assets/asset_update_client.h"
#include "app/shell/logging/log_safe_text.h"

#include <QFile>

#include <set>

#include "app/network/assets/file_worker.h"
#include "app/platform/durable_file.h"
#include "app/services/assets/managed_asset_bundle.h"
#include "app/services/vuvadar/vuvadar_service.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/shell/sensitive/unsafe_box.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/with_timeout.h"

namespace qirvo::services {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTag = "ASSET_UPDATE";

QString errorText(std::exception_ptr error) { return shell::describeErrorForLog(error); }

std::map<std::string, ManagedAssetEntry> byPath(const ManagedAssetManifest& manifest) {
  std::map<std::string, ManagedAssetEntry> out;
  for (auto& e : entriesForPlatform(manifest)) out.emplace(e.path, e);
  return out;
}

void moveIntoPlace(const fs::path& temporary, const fs::path& target) {
  std::error_code ec;
  if (fs::exists(target, ec)) fs::remove(target);
  fs::rename(temporary, target);
}

AssetUpdateProgress phaseOnly(AssetUpdatePhase phase) {
  AssetUpdateProgress p;
  p.phase = phase;
  return p;
}

AssetUpdateProgress filesDone(int total, int completed, std::optional<std::int64_t> received = std::nullopt,
                              std::optional<std::int64_t> size = std::nullopt) {
  AssetUpdateProgress p;
  p.phase = AssetUpdatePhase::downloadingFiles;
  p.totalFiles = total;
  p.completedFiles = completed;
  p.receivedBytes = received;
  p.currentSize = size;
  return p;
}

void sizeMismatch() { throw AssetFormatError("Downloaded file size mismatch"); }
void hashMismatch() { throw AssetFormatError("Downloaded file hash mismatch"); }

// The built-in copy of an entry, checked against it and put in place.
void copyVerified(const network::AssetBundle& builtIn, const ManagedAssetEntry& entry, const fs::path& target) {
  const QByteArray bytes = builtIn.load(QString::fromStdString(entry.path));
  if (bytes.size() != entry.size) sizeMismatch();
  if (sha256OfBytes(bytes) != entry.sha256) hashMismatch();
  const fs::path temporary = target.string() + ".tmp";
  fs::create_directories(temporary.parent_path());
  removeQuietly(temporary);
  QFile out(QString::fromStdString(temporary.string()));
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.flush()) {
    out.close();
    removeQuietly(temporary);
    throw platform::FileError("Cannot write", temporary, EIO);
  }
  out.close();
  moveIntoPlace(temporary, target);
}

}  // namespace

AssetUpdateClient::AssetUpdateClient(const QString& manifestUrl, AssetUpdateEnvironment env)
    : manifestUrl_(manifestUrl.trimmed()),
      env_(completeAssetUpdateEnvironment(std::move(env))),
      loader_(manifestUrl_, env_) {
  if (!env_.decryptor) throw std::invalid_argument("AssetUpdateClient requires an UnsafeBox manifest decryptor");
}

AssetUpdateClient::~AssetUpdateClient() { *alive_ = false; }

int AssetUpdateClient::listenProgress(ProgressListener listener) {
  if (closed_) return -1;
  listeners_.emplace(nextListener_, std::move(listener));
  return nextListener_++;
}

void AssetUpdateClient::cancelProgress(int id) { listeners_.erase(id); }

void AssetUpdateClient::emitProgress(const AssetUpdateProgress& progress) {
  if (closed_) return;
  auto listeners = listeners_;  // a listener may cancel itself
  for (auto& [id, listener] : listeners) listener(progress);
}

void AssetUpdateClient::dispose() {
  closed_ = true;
  listeners_.clear();
}

QCoro::Task<ManagedAssetManifest> AssetUpdateClient::initialize() {
  if (!running_) {
    running_.emplace();
    async::Completer<ManagedAssetManifest> done = *running_;
    auto result = done.future();  // the run may end before the spawn returns
    auto alive = alive_;
    async::spawnGuarded(
        [this, done, alive]() mutable -> QCoro::Task<> {
          try {
            auto run = runUpdate();
            done.complete(co_await run);
          } catch (...) {
            done.completeError(std::current_exception());
          }
          if (*alive) running_.reset();
        },
        "AssetUpdateClient.initialize");
    co_return co_await result;
  }
  auto result = running_->future();
  co_return co_await result;
}

QCoro::Task<void> AssetUpdateClient::prepare() {
  if (prepared_) co_return;
  if (!preparing_) {
    preparing_.emplace();
    async::Completer<void> done = *preparing_;
    auto result = done.future();  // preparing may end before the spawn returns
    auto alive = alive_;
    async::spawnGuarded(
        [this, done, alive]() mutable -> QCoro::Task<> {
          try {
            auto work = runPrepare();
            co_await work;
            done.complete();
          } catch (...) {
            done.completeError(std::current_exception());
          }
          if (*alive) preparing_.reset();  // a failure lets the next call try again
        },
        "AssetUpdateClient.prepare");
    co_await result;
    co_return;
  }
  auto result = preparing_->future();
  co_await result;
}

QCoro::Task<void> AssetUpdateClient::runPrepare() {
  // Decrypting, reading and the cleanup are file work: off the event loop.
  auto self = shared_from_this();
  auto work = network::runOnPool(*QThreadPool::globalInstance(), [self] {
    fs::create_directories(self->cacheDir());
    ManagedAssetManifest active = self->loader_.loadBestAvailableManifest();
    ManagedAssetManifest builtIn = self->loader_.loadBuiltIn();
    self->cleanupOrphanFiles(active);
    return std::make_pair(byPath(active), byPath(builtIn));
  });
  auto [active, builtIn] = co_await work;
  active_ = std::move(active);
  builtInEntries_ = std::move(builtIn);
  prepared_ = true;
}

void AssetUpdateClient::requirePrepared() const {
  if (!prepared_) network::throwAssetClientNotInitialized();
}

std::optional<ManagedAssetEntry> AssetUpdateClient::entryFor(const QString& key) const {
  requirePrepared();
  const auto it = active_.find(key.toStdString());
  if (it == active_.end()) return std::nullopt;
  return it->second;
}

bool AssetUpdateClient::isBuiltInAssetCurrent(const ManagedAssetEntry& entry) const {
  requirePrepared();
  const auto it = builtInEntries_.find(entry.path);
  return it != builtInEntries_.end() && it->second.size == entry.size && it->second.sha256 == entry.sha256;
}

fs::path AssetUpdateClient::cachedFileFor(const ManagedAssetEntry& entry) const {
  requirePrepared();
  checkManagedAssetSha256(entry.sha256);
  return cacheDir() / "files" / entry.sha256;
}

std::vector<ManagedAssetEntry> AssetUpdateClient::activeEntries() const {
  requirePrepared();
  std::vector<ManagedAssetEntry> out;
  for (const auto& [path, e] : active_) out.push_back(e);
  return out;
}

std::shared_ptr<ManagedAssetBundle> AssetUpdateClient::bundle() const {
  requirePrepared();
  return std::make_shared<ManagedAssetBundle>(shared_from_this(), env_.builtIn);
}

void AssetUpdateClient::cleanupOrphanFiles(const ManagedAssetManifest& manifest) {
  const fs::path dir = cacheDir() / "files";
  std::error_code ec;
  if (!fs::is_directory(cacheDir(), ec) || !fs::is_directory(dir, ec)) return;
  std::set<std::string> keep;
  for (const auto& e : entriesForPlatform(manifest)) keep.insert(e.sha256);
  std::vector<fs::directory_entry> entries;
  try {
    for (const auto& item : fs::directory_iterator(dir)) entries.push_back(item);
  } catch (const fs::filesystem_error& e) {
    env_.log(AssetLogLevel::warning, kTag,
             "cleanupOrphanFiles: failed to list dir " + shell::SensitiveValue(QString::fromStdString(dir.string())).toString() +
                 ": " + e.what());
    return;
  }
  for (const auto& item : entries) {
    // A symbolic link is removed itself; what it points to is never touched.
    const bool isLink = item.is_symlink(ec);
    const bool keepIt = !isLink && item.is_regular_file(ec) && keep.count(item.path().filename().string());
    if (keepIt) continue;
    std::error_code removeError;
    if (isLink) fs::remove(item.path(), removeError);
    else fs::remove_all(item.path(), removeError);
    if (removeError)
      env_.log(AssetLogLevel::warning, kTag,
               "discardCachedUpdate: failed to delete " +
                   shell::SensitiveValue(QString::fromStdString(item.path().string())).toString() + ": " +
                   QString::fromStdString(removeError.message()));
  }
}

void AssetUpdateClient::removeLeftManifestTemporaries() {
  // Runs never overlap, so no temporary of a write in progress can be named here.
  const std::string prefix = "." + std::string(kCachedManifestName) + ".tmp.";
  std::error_code ec;
  fs::directory_iterator it(cacheDir(), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    std::error_code removeError;
    fs::remove(it->path(), removeError);  // a link goes itself, never what it points to
    if (removeError)
      env_.log(AssetLogLevel::warning, kTag,
               "runUpdate: failed to delete " + shell::SensitiveValue(QString::fromStdString(it->path().string())).toString() +
                   ": " + QString::fromStdString(removeError.message()));
  }
}

void AssetUpdateClient::discardCachedUpdate() {
  std::error_code ec;
  if (!fs::is_directory(cacheDir(), ec)) return;
  const fs::path file = loader_.cachedManifestFile();
  fs::remove(file, ec);
  if (ec)
    env_.log(AssetLogLevel::warning, kTag,
             "discardCachedUpdate: failed to delete " + shell::SensitiveValue(QString::fromStdString(file.string())).toString() +
                 ": " + QString::fromStdString(ec.message()));
}

QCoro::Task<void> AssetUpdateClient::downloadOnce(const ManagedAssetEntry& entry, const QUrl& url, const fs::path& target,
                                                  const std::function<void(std::int64_t, std::int64_t)>& progress) {
  if (!env_.service) throw AssetHttpError("No HTTP transport for asset updates");
  const fs::path temporary = target.string() + ".tmp";
  fs::create_directories(temporary.parent_path());
  removeQuietly(temporary);
  FileDownloadRequest request;
  request.url = url.toString(QUrl::FullyEncoded);
  request.outPath = QString::fromStdString(temporary.string());
  // The library's own limit is the app's, and the app's wait starts first, so a
  // slow transfer ends as the app's time-out.
  request.timeoutSeconds = static_cast<int>(std::chrono::ceil<std::chrono::seconds>(env_.limits.transferTimeout).count());
  auto report = [&] {
    std::error_code ec;
    const auto length = fs::file_size(temporary, ec);
    if (!ec) progress(static_cast<std::int64_t>(length), entry.size);
  };
  FileDownloadResponse response;
  // The transfer is awaited even past the app's time-out, which the library's
  // own limit follows closely: a run never leaves its transfer behind.
  auto timedOut = std::make_shared<bool>(false);
  {
    auto limit = env_.timers->singleShot(env_.limits.transferTimeout, [timedOut] { *timedOut = true; });
    auto ticker = env_.timers->repeating(env_.limits.progressInterval, report);
    try {
      auto transfer = env_.service->downloadToFile(request);
      response = co_await transfer;
    } catch (...) {
      removeQuietly(temporary);
      if (*timedOut) throw async::TimeoutError(env_.limits.transferTimeout);
      throw AssetHttpError(shell::sensitiveVuvaDarMessage(errorText(std::current_exception())).toStdString());
    }
  }
  if (*timedOut) {
    removeQuietly(temporary);
    throw async::TimeoutError(env_.limits.transferTimeout);
  }
  report();
  if (response.statusCode != -1 && !response.error) {
    if (response.bytesWritten != entry.size) {
      removeQuietly(temporary);
      sizeMismatch();
    }
    if (response.sha256.toLower().toStdString() != entry.sha256) {
      removeQuietly(temporary);
      hashMismatch();
    }
    moveIntoPlace(temporary, target);
    co_return;
  }
  removeQuietly(temporary);
  throw AssetHttpError(
      shell::sensitiveVuvaDarMessage(
          response.error.value_or(QStringLiteral("GET %1 failed (%2)").arg(url.toString()).arg(response.statusCode)))
          .toStdString());
}

QCoro::Task<void> AssetUpdateClient::downloadWithRetry(ManagedAssetEntry entry, QUrl url, fs::path target,
                                                       std::function<void(std::int64_t, std::int64_t)> progress) {
  for (int attempt = 0;; ++attempt) {
    std::exception_ptr failure;
    try {
      auto once = downloadOnce(entry, url, target, progress);
      co_await once;
      co_return;
    } catch (const async::TimeoutError&) {
      throw;
    } catch (const AssetFormatError&) {
      throw;  // a wrong size or digest will not change on a second try
    } catch (...) {
      failure = std::current_exception();
    }
    if (attempt + 1 >= env_.limits.downloadAttempts) std::rethrow_exception(failure);
    co_await async::sleepFor(*env_.timers, env_.limits.retryBaseDelay * (1 << attempt));
  }
}

QCoro::Task<void> AssetUpdateClient::fillCache(const std::vector<ManagedAssetEntry>& copies,
                                               const std::vector<ManagedAssetEntry>& downloads, const std::vector<QUrl>& urls) {
  const int total = static_cast<int>(copies.size() + downloads.size());
  int completed = 0;
  for (const auto& e : copies) {
    // Reading, hashing and writing a whole file: off the event loop.
    auto copy = network::runOnPool(*QThreadPool::globalInstance(),
                                   [builtIn = env_.builtIn, e, target = cacheDir() / "files" / e.sha256] {
                                     copyVerified(*builtIn, e, target);
                                   });
    co_await copy;
    emitProgress(filesDone(total, ++completed));
  }
  for (size_t i = 0; i < downloads.size(); ++i) {
    const auto& e = downloads[i];
    auto progress = [this, total, &completed](std::int64_t received, std::int64_t size) {
      emitProgress(filesDone(total, completed, received, size));
    };
    auto download = downloadWithRetry(e, urls[i], cacheDir() / "files" / e.sha256, progress);
    co_await download;
    env_.log(AssetLogLevel::info, QString(), QStringLiteral("[%1] Downloaded asset: %2").arg(kTag, QString::fromStdString(e.path)));
    emitProgress(filesDone(total, ++completed));
  }
}

QCoro::Task<ManagedAssetManifest> AssetUpdateClient::runUpdate() {
  fs::create_directories(cacheDir());
  removeLeftManifestTemporaries();
  emitProgress(phaseOnly(AssetUpdatePhase::downloadingManifest));
  auto fetched = loader_.fetchLatest();
  LoadedManifest loaded = co_await fetched;
  if (loaded.source == AssetUpdateManifestPayloadSource::bundled) {
    discardCachedUpdate();
    emitProgress(phaseOnly(AssetUpdatePhase::completed));
    co_return loaded.manifest;
  }
  const ManagedAssetManifest builtIn = loader_.loadBuiltIn();
  if (!(loaded.manifest.generatedAt > builtIn.generatedAt)) {
    discardCachedUpdate();
    emitProgress(phaseOnly(AssetUpdatePhase::completed));
    co_return builtIn;
  }
  const auto builtInByPath = byPath(builtIn);
  std::vector<ManagedAssetEntry> copies, downloads;
  for (const auto& e : entriesForPlatform(loaded.manifest)) {
    checkManagedAssetPath(e.path);
    checkManagedAssetSha256(e.sha256);
    const fs::path cached = cacheDir() / "files" / e.sha256;
    std::error_code ec;
    const auto length = fs::file_size(cached, ec);
    if (!ec && static_cast<std::int64_t>(length) == e.size) continue;
    const auto it = builtInByPath.find(e.path);
    if (it != builtInByPath.end() && it->second.size == e.size && it->second.sha256 == e.sha256) copies.push_back(e);
    else downloads.push_back(e);
  }
  // Every source is checked before anything is fetched.
  std::vector<QUrl> urls;
  for (const auto& e : downloads) {
    urls.push_back(resolveAssetUrl(e, loaded.manifest, manifestUrl_));
    checkAssetSource(urls.back(), env_.limits.allowLoopbackHttp, "Asset URL");
  }
  // The manifest's file is written and flushed aside while the files arrive (the
  // flush waits for the disk); only its rename and the directory flush wait for
  // the end, so it still takes effect last and all at once.
  auto writeAside = [target = loader_.cachedManifestFile(), raw = loaded.raw, files = env_.files] {
    return platform::prepareFileReplacement(target, std::string_view(raw.constData(), raw.size()), 0600, *files);
  };
  auto preparing = network::runOnPool(*QThreadPool::globalInstance(), std::move(writeAside));
  std::exception_ptr failure;
  try {
    auto fill = fillCache(copies, downloads, urls);
    co_await fill;
  } catch (...) {
    failure = std::current_exception();
  }
  std::optional<platform::PreparedFileReplacement> manifestFile;
  try {
    auto prepared = co_await preparing;  // awaited even after a failure: it must not outlive the run
    manifestFile.emplace(std::move(prepared));
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);  // the prepared file goes with it; the old manifest stays
  manifestFile->commit();
  emitProgress(phaseOnly(AssetUpdatePhase::completed));
  co_return loaded.manifest;
}

}  // namespace qirvo::services
