#pragma once
// The feature-flag client's own cache: the last features the service delivered,
// one file per client key (a new host label keeps it), sealed with AES-256-GCM
// under a random key kept in the secure store. The features carry transport
// credentials, so nothing of them is readable in the file.
//
//   FeatureCache cache(cacheDir, std::make_shared<SecureStorageFeatureCacheKey>(storage));
//   co_await cache.save("sdk-...", features);
//   std::optional<Json> features = co_await cache.load("sdk-...");  // none: no usable cache
#include <QByteArray>
#include <QCoroTask>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/state/records/value_traits.h"

namespace qirvo::state {
class SecureStorage;
}

namespace qirvo::services {

using Json = records::Json;

// Where the cache's sealing key lives.
class FeatureCacheKeyStore {
 public:
  virtual ~FeatureCacheKeyStore();
  // The stored key's text, none when there is none.
  virtual QCoro::Task<std::optional<std::string>> read() = 0;
  // True once the key is stored.
  virtual QCoro::Task<bool> write(std::string key) = 0;
};

// In the secure store under "feature_cache_key".
class SecureStorageFeatureCacheKey final : public FeatureCacheKeyStore {
 public:
  static constexpr const char* kStorageKey = "feature_cache_key";
  explicit SecureStorageFeatureCacheKey(std::shared_ptr<state::SecureStorage> storage)
      : storage_(std::move(storage)) {}
  QCoro::Task<std::optional<std::string>> read() override;
  QCoro::Task<bool> write(std::string key) override;

 private:
  std::shared_ptr<state::SecureStorage> storage_;
};

class FeatureCache {
 public:
  FeatureCache(std::filesystem::path directory, std::shared_ptr<FeatureCacheKeyStore> keys);

  // The file of a client key inside `directory`: named by the key's digest, so
  // no text from outside becomes part of a path.
  static std::filesystem::path fileFor(const std::filesystem::path& directory, const std::string& clientKey);

  // The features last saved for the key; none when there is no file, no key, or
  // the file does not open (damaged, another key, another client key).
  QCoro::Task<std::optional<Json>> load(std::string clientKey);
  // Seals and writes the features atomically (0600); makes the sealing key on
  // first use. False when nothing was written.
  QCoro::Task<bool> save(std::string clientKey, Json features);

  // The sealed file's bytes and their opening, for a given 32-byte key.
  static QByteArray seal(const QByteArray& key, const std::string& clientKey, const QByteArray& plaintext);
  static std::optional<QByteArray> open(const QByteArray& key, const std::string& clientKey, const QByteArray& sealed);

 private:
  QCoro::Task<std::optional<QByteArray>> sealingKey(bool create);

  std::filesystem::path directory_;
  std::shared_ptr<FeatureCacheKeyStore> keys_;
};

}  // namespace qirvo::services
