#include "app/services/featureflag/feature_cache.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QCryptographicHash>

#include "app/platform/durable_file.h"
#include "app/shell/logging/app_logger.h"
#include "app/state/persist/secure_storage.h"

namespace qirvo::services {

namespace {

constexpr const char* kTag = "FEATURE_FLAG";
constexpr char kMagic[] = "QFC1";
constexpr int kMagicSize = 4;
constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// The magic and the client key are authenticated with the content, so a file
// copied to another client key's name does not open.
QByteArray associatedData(const std::string& clientKey) {
  return QByteArray(kMagic, kMagicSize) + QByteArray::fromStdString(clientKey);
}

std::optional<QByteArray> randomBytes(int n) {
  QByteArray bytes(n, Qt::Uninitialized);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), n) != 1) return std::nullopt;
  return bytes;
}

auto* bytesOf(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }
auto* bytesOf(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }

}  // namespace

FeatureCacheKeyStore::~FeatureCacheKeyStore() = default;

QCoro::Task<std::optional<std::string>> SecureStorageFeatureCacheKey::read() {
  std::optional<std::string> key = co_await storage_->read(kStorageKey);
  co_return key;
}

QCoro::Task<bool> SecureStorageFeatureCacheKey::write(std::string key) {
  const bool kept = co_await storage_->write(kStorageKey, std::move(key));
  co_return kept;
}

FeatureCache::FeatureCache(std::filesystem::path directory, std::shared_ptr<FeatureCacheKeyStore> keys)
    : directory_(std::move(directory)), keys_(std::move(keys)) {}

std::filesystem::path FeatureCache::fileFor(const std::filesystem::path& directory, const std::string& clientKey) {
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(clientKey), QCryptographicHash::Sha256).toHex();
  return directory / "feature_flags" / (digest.left(32).toStdString() + ".cache");
}

QByteArray FeatureCache::seal(const QByteArray& key, const std::string& clientKey, const QByteArray& plaintext) {
  const std::optional<QByteArray> nonce = randomBytes(kNonceSize);
  if (key.size() != kKeySize || !nonce) return {};
  const QByteArray aad = associatedData(clientKey);
  QByteArray out = QByteArray(kMagic, kMagicSize) + *nonce;
  QByteArray cipher(plaintext.size(), Qt::Uninitialized);
  QByteArray tag(kTagSize, Qt::Uninitialized);
  CipherContext c;
  int n = 0, tail = 0;
  const bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
                  EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, bytesOf(key), bytesOf(*nonce)) == 1 &&
                  EVP_EncryptUpdate(c.ctx, nullptr, &n, bytesOf(aad), int(aad.size())) == 1 &&
                  EVP_EncryptUpdate(c.ctx, bytesOf(cipher), &n, bytesOf(plaintext), int(plaintext.size())) == 1 &&
                  EVP_EncryptFinal_ex(c.ctx, bytesOf(cipher) + n, &tail) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, bytesOf(tag)) == 1;
  if (!ok) return {};
  return out + cipher.left(n + tail) + tag;
}

std::optional<QByteArray> FeatureCache::open(const QByteArray& key, const std::string& clientKey,
                                             const QByteArray& sealed) {
  if (key.size() != kKeySize || sealed.size() < kMagicSize + kNonceSize + kTagSize ||
      !sealed.startsWith(QByteArray(kMagic, kMagicSize)))
    return std::nullopt;
  const QByteArray nonce = sealed.mid(kMagicSize, kNonceSize);
  const QByteArray cipher = sealed.mid(kMagicSize + kNonceSize, sealed.size() - kMagicSize - kNonceSize - kTagSize);
  QByteArray tag = sealed.right(kTagSize);
  const QByteArray aad = associatedData(clientKey);
  QByteArray plain(cipher.size(), Qt::Uninitialized);
  CipherContext c;
  int n = 0, tail = 0;
  const bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
                  EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, bytesOf(key), bytesOf(nonce)) == 1 &&
                  EVP_DecryptUpdate(c.ctx, nullptr, &n, bytesOf(aad), int(aad.size())) == 1 &&
                  EVP_DecryptUpdate(c.ctx, bytesOf(plain), &n, bytesOf(cipher), int(cipher.size())) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, bytesOf(tag)) == 1 &&
                  EVP_DecryptFinal_ex(c.ctx, bytesOf(plain) + n, &tail) == 1;
  if (!ok) return std::nullopt;
  return plain.left(n + tail);
}

QCoro::Task<std::optional<QByteArray>> FeatureCache::sealingKey(bool create) {
  if (!keys_) co_return std::nullopt;
  const std::optional<std::string> stored = co_await keys_->read();
  if (stored) {
    const QByteArray key = QByteArray::fromBase64(QByteArray::fromStdString(*stored));
    if (key.size() == kKeySize) co_return key;
  }
  if (!create) co_return std::nullopt;
  const std::optional<QByteArray> fresh = randomBytes(kKeySize);
  if (!fresh) co_return std::nullopt;
  std::string text = fresh->toBase64().toStdString();
  const bool kept = co_await keys_->write(std::move(text));
  if (!kept) co_return std::nullopt;
  co_return fresh;
}

QCoro::Task<std::optional<Json>> FeatureCache::load(std::string clientKey) {
  const std::filesystem::path file = fileFor(directory_, clientKey);
  std::optional<std::string> bytes;
  try {
    bytes = platform::readFileIfPresent(file);
  } catch (const std::exception& e) {
    shell::appLogger().tagInfo(kTag, QStringLiteral("Feature cache unreadable: ") + QString::fromUtf8(e.what()));
    co_return std::nullopt;
  }
  if (!bytes) co_return std::nullopt;
  const std::optional<QByteArray> key = co_await sealingKey(false);
  const std::optional<QByteArray> plain =
      key ? open(*key, clientKey, QByteArray::fromStdString(*bytes)) : std::nullopt;
  if (!plain) {
    shell::appLogger().tagInfo(kTag, QStringLiteral("Feature cache does not open; starting without it"));
    co_return std::nullopt;
  }
  try {
    Json features = Json::parse(plain->toStdString());
    if (features.is_object()) co_return features;
  } catch (const Json::parse_error&) {
  }
  co_return std::nullopt;
}

QCoro::Task<bool> FeatureCache::save(std::string clientKey, Json features) {
  const std::optional<QByteArray> key = co_await sealingKey(true);
  if (!key) {
    shell::appLogger().tagInfo(kTag, QStringLiteral("No key for the feature cache; not saved"));
    co_return false;
  }
  const QByteArray sealed = seal(*key, clientKey, QByteArray::fromStdString(features.dump()));
  if (sealed.isEmpty()) co_return false;
  const std::filesystem::path file = fileFor(directory_, clientKey);
  try {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    platform::writeFileAtomically(file, std::string_view(sealed.constData(), std::size_t(sealed.size())),
                                  platform::AtomicWriteOptions{.mode = 0600, .beforeRename = {}});
  } catch (const std::exception& e) {
    shell::appLogger().tagInfo(kTag, QStringLiteral("Feature cache not saved: ") + QString::fromUtf8(e.what()));
    co_return false;
  }
  co_return true;
}

}  // namespace qirvo::services
