#include "app/services/assets/managed_asset_bundle.h"

#include <fcntl.h>
#include <openssl/evp.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <stdexcept>

#include "app/platform/durable_file.h"
#include "app/services/assets/asset_update_client.h"
#include "app/shell/sensitive/sensitive_value.h"

namespace qirvo::services {

namespace fs = std::filesystem;

namespace {

constexpr qsizetype kReadBlock = 256 * 1024;
// From this size on a helper thread hashes each block while the next one is
// read, so checking a large file costs about as long as reading it.
constexpr qsizetype kHashAsideFrom = 4 * 1024 * 1024;

// SHA-256 of a buffer that fills from its start, block after block.
class GrowingBufferHash {
 public:
  GrowingBufferHash(const char* begin, bool aside) : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free), end_(begin) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
      throw std::runtime_error("SHA-256 is not available");
    if (!aside) return;
    try {
      helper_ = std::thread([this, begin] { hashAside(begin); });
    } catch (const std::system_error&) {
      // No thread to spare: hashed here instead.
    }
  }
  ~GrowingBufferHash() {
    if (!helper_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      abandoned_ = true;
    }
    changed_.notify_one();
    helper_.join();
  }
  GrowingBufferHash(const GrowingBufferHash&) = delete;
  GrowingBufferHash& operator=(const GrowingBufferHash&) = delete;

  // The buffer now holds `n` more bytes.
  void grew(size_t n) {
    if (!helper_.joinable()) {
      EVP_DigestUpdate(context_.get(), end_, n);
      end_ += n;
      return;
    }
    {
      std::lock_guard lock(mutex_);
      end_ += n;
    }
    changed_.notify_one();
  }

  // Lower-case hex of everything grown so far.
  std::string finish() {
    if (helper_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        finishing_ = true;
      }
      changed_.notify_one();
      helper_.join();
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &length);
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex().toStdString();
  }

 private:
  void hashAside(const char* done) {
    for (;;) {
      const char* end;
      bool finishing;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return end_ != done || finishing_ || abandoned_; });
        if (abandoned_) return;
        end = end_;
        finishing = finishing_;
      }
      if (end != done) {
        EVP_DigestUpdate(context_.get(), done, static_cast<size_t>(end - done));
        done = end;
      } else if (finishing) {
        return;
      }
    }
  }

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const char* end_;  // of the bytes grown so far
  bool finishing_ = false;
  bool abandoned_ = false;
  std::thread helper_;  // last: started once the rest is in place
};

// The file's bytes when it holds exactly the entry's size and digest, else none.
// One read into a buffer of that size: the bytes served are the bytes checked.
std::optional<QByteArray> readVerified(const fs::path& file, const ManagedAssetEntry& entry, platform::FileOperations& files) {
  if (entry.size < 0) return std::nullopt;
  const int fd = files.open(file, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  struct Closer {
    platform::FileOperations& files;
    int fd;
    ~Closer() { files.close(fd); }
  } closer{files, fd};
  QByteArray bytes(static_cast<qsizetype>(entry.size), Qt::Uninitialized);
  GrowingBufferHash hash(bytes.constData(), bytes.size() >= kHashAsideFrom);
  qsizetype got = 0;
  for (;;) {
    // One byte asked past the expected end shows a file that is longer.
    char past = 0;
    char* into = got < bytes.size() ? bytes.data() + got : &past;
    const size_t want = got < bytes.size() ? static_cast<size_t>(std::min(kReadBlock, bytes.size() - got)) : 1;
    const ssize_t n = files.read(fd, into, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && got >= bytes.size())) return std::nullopt;
    if (n == 0) break;
    hash.grew(static_cast<size_t>(n));
    got += n;
  }
  if (got != bytes.size() || hash.finish() != entry.sha256) return std::nullopt;
  return bytes;
}

}  // namespace

ManagedAssetBundle::ManagedAssetBundle(std::shared_ptr<const AssetUpdateClient> client,
                                       std::shared_ptr<const network::AssetBundle> builtIn)
    : client_(std::move(client)), builtIn_(std::move(builtIn)) {}

QByteArray ManagedAssetBundle::load(const QString& key) const {
  if (key == QLatin1String(network::kAssetManifestKey)) {
    std::call_once(manifestOnce_, [this] {
      std::vector<QString> keys;
      for (const auto& e : client_->activeEntries()) keys.push_back(QString::fromStdString(e.path));
      manifest_ = network::encodeAssetManifest(std::move(keys));
    });
    return manifest_;
  }
  const auto entry = client_->entryFor(key);
  if (!entry)
    throw std::runtime_error("Unmanaged asset: " + key.toStdString() +
                             " (not present in the active asset_update manifest). Load it through another asset "
                             "bundle, such as the built-in one.");
  const fs::path cached = client_->cachedFileFor(*entry);
  std::error_code ec;
  if (fs::exists(cached, ec)) {
    if (auto bytes = readVerified(cached, *entry, *client_->environment().files)) return std::move(*bytes);
    removeQuietly(cached);
  }
  if (client_->isBuiltInAssetCurrent(*entry)) return builtIn_->load(key);
  throw std::runtime_error("Missing or invalid managed asset: " + key.toStdString() +
                           " (not found in cache and bundled asset does not match the active manifest)");
}

QCoro::Task<void> configureUpdatableAssets(network::UpdatableAssets& slot, std::shared_ptr<const network::AssetBundle> builtIn,
                                           bool enabled, QString manifestUrl, AssetUpdateClientFactory factory) {
  const AssetLogSink log = defaultAssetLogSink();
  if (slot.configured()) {
    log(AssetLogLevel::info, "ASSET_UPDATE", "Asset bundle already fixed for this startup, ignoring reconfiguration");
    co_return;
  }
  if (!enabled) {
    slot.configure(builtIn);
    log(AssetLogLevel::info, "ASSET_UPDATE", "Asset update disabled");
    co_return;
  }
  std::shared_ptr<AssetUpdateClient> client;
  try {
    const QString url = manifestUrl.trimmed();
    client = factory(url);
    auto prepared = client->prepare();
    co_await prepared;
    auto bundle = client->bundle();
    if (slot.configured()) {
      client->dispose();
      co_return;
    }
    slot.configure(bundle, client);
    client->environment().log(AssetLogLevel::info, "ASSET_UPDATE", "Using updateable assets");
    client->environment().log(AssetLogLevel::info, "ASSET_UPDATE", "Using url: " + shell::SensitiveValue(url).toString());
  } catch (const std::exception& e) {
    if (client) client->dispose();
    (client ? client->environment().log : log)(
        AssetLogLevel::warning, "ASSET_UPDATE",
        QStringLiteral("Failed to create updateable assets, keeping current bundle: ") + e.what());
  }
}

QCoro::Task<void> configureUpdatableAssetsAtStartup(network::UpdatableAssets& slot,
                                                    std::shared_ptr<const network::AssetBundle> builtIn,
                                                    AssetUpdateClientFactory factory, bool enabled, QString manifestUrl) {
  auto first = configureUpdatableAssets(slot, builtIn, enabled, manifestUrl, factory);
  co_await first;
  if (slot.configured()) co_return;
  defaultAssetLogSink()(AssetLogLevel::warning, "ASSET_UPDATE",
                        "Asset update bundle unavailable, falling back to bundled assets for startup");
  auto fallback = configureUpdatableAssets(slot, builtIn, false, manifestUrl, factory);
  co_await fallback;
}

}  // namespace qirvo::services
