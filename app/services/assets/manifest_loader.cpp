/*
 * Finds a sealed manifest, opens it and hands back the parsed result, working either offline or
 * against the published digest. Offline, loadBestAvailableManifest picks the newer of the built-in
 * and cached copies. Online, fetchLatest gets the digest first, tries the cached and then the
 * built-in bytes against it, and downloads only when neither can be used. Each path ends in
 * decodeManifest, which decrypts, parses and validates. Nothing here writes the cached manifest; a
 * download passes through a temporary file that is removed again. Copies of a loader share one
 * decoded built-in manifest behind a mutex.
 */
#include "app/services/assets/manifest_loader.h"
#include "app/shell/logging/log_safe_text.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include "app/platform/durable_file.h"
#include "app/shell/settings/shared_settings.h"
#include "app/services/vuvadar/vuvadar_service.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/shell/sensitive/unsafe_box.h"
#include "app/state/async/with_timeout.h"

namespace qirvo::services {

namespace fs = std::filesystem;

AssetLogSink defaultAssetLogSink() {
  return [](AssetLogLevel level, const QString& tag, const QString& message) {
    if (level == AssetLogLevel::info) shell::appLogger().tagInfo(tag, message);
    else shell::appLogger().tagWarn(tag, message);
  };
}

// Fills only the members left unset, so a caller can replace single parts and keep the rest. The
// service gets no default, and transport() reports its absence when a request is made.
AssetUpdateEnvironment completeAssetUpdateEnvironment(AssetUpdateEnvironment env) {
  if (!env.builtIn) env.builtIn = std::make_shared<network::ResourceAssetBundle>();
  if (!env.cacheDir)
    env.cacheDir = [] { return fs::path(platform::applicationSupportDirectory().toStdString()) / "asset_update"; };
  if (!env.timers) env.timers = std::make_shared<async::SystemTimerFactory>();
  if (!env.files) env.files = &platform::systemFileOperations();
  if (!env.log) env.log = defaultAssetLogSink();
  if (!env.decryptor) env.decryptor = shell::UnsafeBox::current();
  return env;
}

bool isFileSystemError(std::exception_ptr error) {
  try {
    // Rethrowing is the way to test the type held by an exception_ptr. The pointer must not be
    // null, so callers pass current_exception() from inside a handler.
    std::rethrow_exception(error);
  } catch (const platform::FileError&) {
    return true;
  } catch (const fs::filesystem_error&) {
    return true;
  } catch (...) {
    return false;
  }
}

void removeQuietly(const fs::path& file) {
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing, which makes this
  // usable inside catch blocks. A missing file is not an error.
  fs::remove(file, ec);
}

namespace {

QString failedText(const QUrl& url, int status) {
  return QStringLiteral("GET %1 failed (%2)").arg(url.toString()).arg(status);
}

[[noreturn]] void httpError(const QString& message) {
  throw AssetHttpError(shell::sensitiveVuvaDarMessage(message).toStdString());
}

QString describe(std::exception_ptr error) { return shell::describeErrorForLog(error); }

}  // namespace

ManifestLoader::ManifestLoader(QUrl manifestUrl, AssetUpdateEnvironment env)
    : manifestUrl_(std::move(manifestUrl)), env_(std::move(env)) {}

ManagedAssetManifest ManifestLoader::decodeManifest(const QByteArray& sealed) const {
  if (sealed.isEmpty()) throw AssetFormatError("Encrypted manifest is empty");
  QByteArray plain;
  try {
    if (!env_.decryptor) throw std::runtime_error("no decryptor is configured");
    plain = env_.decryptor->open(sealed);
  } catch (const std::exception& e) {
    // Standard exceptions from decryption become AssetFormatError, so callers treat a copy that
    // cannot be opened like one with bad content and can move on to another.
    throw AssetFormatError(std::string("Encrypted manifest could not be decrypted: ") + e.what());
  }
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8(plain);
  if (utf8.hasError()) throw AssetFormatError("Manifest is not valid UTF-8");
  // With exceptions off, a parse failure yields a discarded value. That is not an object either,
  // so the next test covers both broken JSON and a valid array or number.
  const auto json = nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
  if (!json.is_object()) throw AssetFormatError("manifest must be a JSON object");
  auto manifest = ManagedAssetManifest::fromJson(json);
  manifest.validate();
  return manifest;
}

QByteArray ManifestLoader::builtInBytes() const { return env_.builtIn->load(env_.builtInManifestAsset); }

ManagedAssetManifest ManifestLoader::loadBuiltIn() const {
  // The lock is held while decoding, so a second thread waits for the first result instead of
  // decoding too. The caller gets its own copy, made before the lock is released.
  std::lock_guard lock(builtIn_->mutex);
  if (!builtIn_->manifest) builtIn_->manifest = decodeManifest(builtInBytes());  // a failure is tried again next time
  return *builtIn_->manifest;
}

std::optional<ManagedAssetManifest> ManifestLoader::loadCached() const {
  const auto bytes = platform::readFileIfPresent(cachedManifestFile(), *env_.files);
  // None means only that there is no file. A file that exists but is empty reaches decodeManifest
  // and throws AssetFormatError.
  if (!bytes) return std::nullopt;
  return decodeManifest(QByteArray::fromStdString(*bytes));
}

ManagedAssetManifest ManifestLoader::loadBestAvailableManifest() const {
  // Outside the try on purpose: without a usable built-in manifest there is nothing to fall back
  // to, so its failure reaches the caller.
  ManagedAssetManifest builtIn = loadBuiltIn();
  try {
    auto cached = loadCached();
    // Strictly newer: when both carry the same time, the built-in copy is returned.
    if (cached && cached->generatedAt > builtIn.generatedAt) return std::move(*cached);
  } catch (const AssetFormatError& e) {
    env_.log(AssetLogLevel::warning, "ASSET_UPDATE",
             QStringLiteral("loadBestAvailableManifest: cached manifest invalid (format): ") + e.what());
  } catch (...) {
    // Only format and file-system failures are survivable here; anything else is passed on rather
    // than hidden behind the built-in copy.
    if (!isFileSystemError(std::current_exception())) throw;
    env_.log(AssetLogLevel::warning, "ASSET_UPDATE",
             "loadBestAvailableManifest: cached manifest unreadable: " + describe(std::current_exception()));
  }
  return builtIn;
}

VuvaDarService& ManifestLoader::transport() const {
  if (!env_.service) throw AssetHttpError("No HTTP transport for asset updates");
  return *env_.service;
}

QCoro::Task<std::string> ManifestLoader::fetchManifestSha256() {
  checkAssetSource(manifestUrl_, env_.limits.allowLoopbackHttp, "Manifest URL");
  QUrl digestUrl = manifestUrl_;
  // The suffix goes on the path, so a query stays in place: /m.enc?v=2 becomes /m.enc.sha256?v=2.
  digestUrl.setPath(digestUrl.path() + QStringLiteral(".sha256"));
  VuvaDarHttpRequest request;
  request.url = digestUrl.toString(QUrl::FullyEncoded);
  request.headers = {{QStringLiteral("accept"), QStringLiteral("text/plain, */*")}};
  VuvaDarHttpResponse response;
  try {
    auto waited = async::withTimeout(*env_.timers, transport().requestAsync(request), env_.limits.transferTimeout);
    response = co_await waited;
  } catch (...) {
    // Timeouts and a missing transport also end up here and leave as AssetHttpError.
    // downloadManifest differs: it lets TimeoutError through unchanged.
    httpError(describe(std::current_exception()));
  }
  if (response.statusCode < 200 || response.statusCode > 299)
    httpError(response.error.value_or(failedText(digestUrl, response.statusCode)));
  // A missing body is read as empty text, which fails the 64-digit check.
  co_return parseManifestSha256(response.body.value_or(QString()));
}

QCoro::Task<QByteArray> ManifestLoader::downloadManifest() {
  checkAssetSource(manifestUrl_, env_.limits.allowLoopbackHttp, "Manifest URL");
  const fs::path temporary = env_.cacheDir() / (std::string(kCachedManifestName) + ".tmp");
  fs::create_directories(temporary.parent_path());
  // Clears what an interrupted run may have left, so old bytes cannot be read as this download's
  // result.
  removeQuietly(temporary);
  FileDownloadRequest request;
  request.url = manifestUrl_.toString(QUrl::FullyEncoded);
  request.outPath = QString::fromStdString(temporary.string());
  // Rounded up, so 1500 ms becomes 2 s and the transport's own limit is never shorter than the one
  // withTimeout applies.
  request.timeoutSeconds = static_cast<int>(std::chrono::ceil<std::chrono::seconds>(env_.limits.transferTimeout).count());
  FileDownloadResponse response;
  try {
    auto waited = async::withTimeout(*env_.timers, transport().downloadToFile(request), env_.limits.transferTimeout);
    response = co_await waited;
  } catch (const async::TimeoutError&) {
    removeQuietly(temporary);
    throw;
  } catch (...) {
    removeQuietly(temporary);
    httpError(describe(std::current_exception()));
  }
  if (response.statusCode != -1 && !response.error) {
    std::optional<std::string> bytes;
    try {
      bytes = platform::readFileIfPresent(temporary, *env_.files);
    } catch (...) {
      removeQuietly(temporary);
      throw;
    }
    // The bytes are in memory by now, so the file goes before they are examined. They are still
    // unverified; fetchLatest compares the digest.
    removeQuietly(temporary);
    // The transport reported success but left no file. FileError puts this among the failures
    // isFileSystemError recognises.
    if (!bytes) throw platform::FileError("Cannot read", temporary, ENOENT);
    co_return QByteArray::fromStdString(*bytes);
  }
  removeQuietly(temporary);
  httpError(response.error.value_or(failedText(manifestUrl_, response.statusCode)));
}

QCoro::Task<LoadedManifest> ManifestLoader::fetchLatest() {
  auto digest = fetchManifestSha256();
  const std::string expected = co_await digest;
  try {
    const auto cached = platform::readFileIfPresent(cachedManifestFile(), *env_.files);
    // The digest covers the sealed bytes, so a stale copy is ruled out without decrypting it. If
    // the digest matches but decoding fails, the empty handler below lets the search go on to the
    // built-in copy.
    if (cached && !cached->empty() && sha256OfBytes(QByteArray::fromStdString(*cached)) == expected) {
      const QByteArray raw = QByteArray::fromStdString(*cached);
      co_return LoadedManifest{decodeManifest(raw), raw, AssetUpdateManifestPayloadSource::cached};
    }
  } catch (const AssetFormatError&) {
  } catch (...) {
    // An unreadable cache file counts as no match; other failures end the fetch.
    if (!isFileSystemError(std::current_exception())) throw;
  }
  const QByteArray builtIn = builtInBytes();
  if (sha256OfBytes(builtIn) == expected)
    co_return LoadedManifest{loadBuiltIn(), builtIn, AssetUpdateManifestPayloadSource::bundled};
  auto download = downloadManifest();
  const QByteArray remote = co_await download;
  // Checked before decoding, so bytes that do not match the published digest never reach the
  // decryptor.
  if (sha256OfBytes(remote) != expected) throw AssetFormatError("Downloaded manifest sha256 mismatch");
  co_return LoadedManifest{decodeManifest(remote), remote, AssetUpdateManifestPayloadSource::downloaded};
}

}  // namespace qirvo::services
