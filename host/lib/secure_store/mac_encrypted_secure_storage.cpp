#include "host/lib/secure_store/mac_encrypted_secure_storage.h"

#include <chrono>
#include <exception>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "host/lib/secure_store/secure_file_io.h"
#include "host/lib/secure_store/secure_storage_error.h"
#include "host/lib/secure_store/storage_envelope.h"

namespace qirvo::host {

namespace fs = std::filesystem;
using Error = MacEncryptedSecureStorageError;

namespace {

// A load failure caused by the stored content, or by a key that was obtained
// and used but could not open it. Only these may be repaired automatically:
// a refusing key store or an unreadable file says nothing about the data.
struct DamagedContent {
  std::exception_ptr cause;
  std::string description;
  // The key was made by this load (none was stored), so it cannot open the old content.
  bool freshKey = false;
};

[[noreturn]] void throwDamaged(const MacEncryptedSecureStorageError& error) {
  throw DamagedContent{std::make_exception_ptr(error), error.what()};
}

template <class F>
auto contentStep(F&& step) {
  try {
    return step();
  } catch (const std::exception& e) {
    throw DamagedContent{std::current_exception(), e.what()};
  }
}

// Wipes a secret held in a string when it goes out of scope.
struct Wipe {
  std::string& secret;
  ~Wipe() { OPENSSL_cleanse(secret.data(), secret.size()); }
};

std::string unwrapWith(const RsaPrivateKey& key, std::string_view bytes) {
  auto aesKey = key.decryptOaepSha256(bytes);
  if (!aesKey) throw Error::securityOperationFailed("unwrap symmetric key");
  return std::move(*aesKey);
}

std::string wrapWith(const RsaPrivateKey& key, std::string_view aesKey) {
  if (!key.supportsOaepSha256()) throw Error::unsupportedKeyAlgorithm();
  auto wrapped = key.encryptOaepSha256(aesKey);
  if (!wrapped) throw Error::securityOperationFailed("wrap symmetric key");
  return std::move(*wrapped);
}

SecureStorageMap decodePlaintext(const std::string& plaintext) {
  const auto json = nlohmann::json::parse(plaintext, nullptr, /*allow_exceptions=*/false);
  // The texts name no content: the plaintext is secret.
  if (json.is_discarded() || !json.is_object())
    throw SecureStoragePlatformError(SecureStoragePlatformError::Domain::json,
                                     "Decrypted secure storage data is not a JSON object.");
  SecureStorageMap map;
  for (const auto& [key, value] : json.items()) {
    if (!value.is_string())
      throw SecureStoragePlatformError(SecureStoragePlatformError::Domain::json,
                                       "Decrypted secure storage data holds a value that is not a text.");
    map.emplace(key, value.get<std::string>());
  }
  return map;
}

std::string encodePlaintext(const SecureStorageMap& map) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const auto& [key, value] : map) json[key] = value;
  try {
    return json.dump();
  } catch (const nlohmann::json::exception&) {
    throw SecureStoragePlatformError(SecureStoragePlatformError::Domain::json,
                                     "Secure storage data holds a text that is not valid UTF-8.");
  }
}

}  // namespace

MacEncryptedSecureStorage::MacEncryptedSecureStorage(MacEncryptedSecureStorageSettings settings,
                                                     std::shared_ptr<KeyStore> keyStore)
    : settings_(std::move(settings)), keyStore_(std::move(keyStore)) {
  files_ = settings_.fileOperations
               ? settings_.fileOperations.get()
               : &platform::systemFileOperations();
  if (!settings_.unixSeconds)
    settings_.unixSeconds = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  if (!settings_.generateKeyPem) settings_.generateKeyPem = [bits = settings_.keyBits] {
    return RsaPrivateKey::generatePem(bits);
  };
}

fs::path MacEncryptedSecureStorage::storageURL(bool createDirectory) const {
  if (settings_.directory.empty()) throw Error::applicationSupportUnavailable();
  if (createDirectory) createPrivateDirectory(settings_.directory);
  return settings_.directory / settings_.fileName;
}

SecureStorageMap MacEncryptedSecureStorage::loadMap(bool createPrivateKeyIfMissing, bool autoHeal) {
  const fs::path path = storageURL(false);
  const std::optional<std::string> content = readFileIfPresent(path, *files_);
  if (!content) return {};
  try {
    return decodeStore(*content, createPrivateKeyIfMissing);
  } catch (const DamagedContent& damaged) {
    if (!autoHeal) std::rethrow_exception(damaged.cause);
    std::optional<fs::path> archived;
    try {
      archived = archiveStore(!damaged.freshKey);
    } catch (const std::exception&) {
      archived.reset();
    }
    if (onAutoRepair_) onAutoRepair_(damaged.description, archived);
    return {};
  }
}

SecureStorageMap MacEncryptedSecureStorage::decodeStore(const std::string& content, bool createPrivateKeyIfMissing) {
  const StorageEnvelope envelope = contentStep([&] { return StorageEnvelope::decode(content); });
  if (envelope.version != 1) throwDamaged(Error::unsupportedVersion(envelope.version));
  const auto wrappedKey = base64DecodeStrict(envelope.encryptedKey);
  const auto payload = base64DecodeStrict(envelope.payload);
  if (!wrappedKey || !payload) throwDamaged(Error::invalidEnvelope());

  // Failures to obtain the key (a refusing key store, a key that cannot be made)
  // leave file and key alone; a key that was obtained and failed to open the
  // data marks the data as damaged, and so does a stored item that is no usable key.
  bool freshKey = false;
  try {
    return openStore(*wrappedKey, *payload, content, createPrivateKeyIfMissing, freshKey);
  } catch (DamagedContent& damaged) {
    damaged.freshKey = freshKey;
    throw;
  }
}

SecureStorageMap MacEncryptedSecureStorage::openStore(const std::string& wrappedKey, const std::string& payload,
                                                      const std::string& content, bool createPrivateKeyIfMissing,
                                                      bool& freshKey) {
  const LoadedKey privateKey = keyForContent(createPrivateKeyIfMissing, freshKey);
  const bool seenBefore = opened_ && opened_->fileBytes == content && opened_->keyPem == privateKey.pem;
  std::string aesKey = seenBefore ? opened_->aesKey : contentStep([&] { return unwrapWith(privateKey.key, wrappedKey); });
  Wipe wipeKey{aesKey};
  std::string plaintext = contentStep([&] { return aesGcmOpenCombined(aesKey, payload); });
  Wipe wipePlaintext{plaintext};
  SecureStorageMap map = contentStep([&] { return decodePlaintext(plaintext); });
  if (!seenBefore) rememberOpened(content, privateKey.pem, aesKey);
  return map;
}

void MacEncryptedSecureStorage::rememberOpened(std::string fileBytes, std::string keyPem, std::string_view aesKey) {
  forgetOpened();
  opened_ = OpenedStore{std::move(fileBytes), std::move(keyPem), std::string(aesKey)};
}

void MacEncryptedSecureStorage::forgetOpened() {
  if (opened_) OPENSSL_cleanse(opened_->aesKey.data(), opened_->aesKey.size());
  opened_.reset();
}

MacEncryptedSecureStorage::~MacEncryptedSecureStorage() {
  forgetOpened();
  if (parsedKey_) OPENSSL_cleanse(parsedKey_->pem.data(), parsedKey_->pem.size());
}

void MacEncryptedSecureStorage::saveMap(const SecureStorageMap& map) {
  const fs::path path = storageURL(true);
  if (map.empty()) {
    forgetOpened();
    // Only "no file" is harmless here: a file that stays would bring the old
    // values back on the next load.
    removeFileIfPresent(path, *files_);
    return;
  }
  std::string plaintext = encodePlaintext(map);
  Wipe wipePlaintext{plaintext};
  std::string aesKey = secureRandomBytes(kAesKeyBytes);
  Wipe wipeKey{aesKey};
  const std::string combined = aesGcmSealCombined(aesKey, plaintext);
  if (combined.size() != kGcmNonceBytes + plaintext.size() + kGcmTagBytes) throw Error::invalidEnvelope();
  const LoadedKey privateKey = keyForWrite();
  const StorageEnvelope envelope{1, base64Encode(wrapWith(privateKey.key, aesKey)), base64Encode(combined)};
  std::string bytes = envelope.encode();
  forgetOpened();  // the file is about to change, whether or not the write succeeds
  writeFileAtomically(path, bytes, {}, *files_);
  rememberOpened(std::move(bytes), privateKey.pem, aesKey);
  setPermissions(path, 0600);
}

void MacEncryptedSecureStorage::deleteAll() {
  forgetOpened();
  removeFileIfPresent(storageURL(false), *files_);
}

std::optional<fs::path> MacEncryptedSecureStorage::repair() { return archiveStore(true); }

std::optional<fs::path> MacEncryptedSecureStorage::archiveStore(bool keepKey) {
  forgetOpened();
  const fs::path path = storageURL(false);
  std::optional<fs::path> archived;
  if (pathPresent(path)) {
    const std::string suffix = ".corrupt." + std::to_string(settings_.unixSeconds());
    const fs::path archive = path.parent_path() / (settings_.fileName + suffix);
    // The key item that sealed the file goes with the archive, under the
    // archive's name and in the key store like the live key, or the archive
    // could never be opened again. Asked first: a key store that cannot answer
    // leaves everything as it was.
    KeyItemLookup sealedWith = keepKey ? keyStore_->findKey(settings_.keyTag) : KeyItemLookup{};
    Wipe wipePem{sealedWith.keyPem};
    if (sealedWith.status != key_status::success && sealedWith.status != key_status::itemNotFound)
      throw Error::securityStatus(sealedWith.status);
    // Never over an earlier archive: a second repair in the same second fails
    // instead of destroying the first one.
    moveWithoutReplacing(path, archive);
    if (sealedWith.status == key_status::success) {
      const int32_t kept =
          keyStore_->addKey(settings_.keyTag + suffix, settings_.keyLabel + " (archived)", sealedWith.keyPem);
      if (kept != key_status::success) {
        moveWithoutReplacing(archive, path);
        throw Error::securityStatus(kept);
      }
    }
    archived = archive;
  }
  const int32_t status = keyStore_->deleteKey(settings_.keyTag);
  if (status != key_status::success && status != key_status::itemNotFound) throw Error::securityStatus(status);
  return archived;
}

bool MacEncryptedSecureStorage::needsRepair() {
  const fs::path path = storageURL(false);
  if (pathPresent(path)) {
    try {
      loadMap(false, false);
      return false;
    } catch (const std::exception&) {
      return true;
    }
  }
  return privateKeyNeedsRepair();
}

bool MacEncryptedSecureStorage::privateKeyNeedsRepair() {
  try {
    loadPrivateKey(false);
    return false;
  } catch (const Error& e) {
    return e.kind() != Error::Case::privateKeyMissing;
  } catch (const std::exception&) {
    return true;
  }
}

RsaPrivateKey MacEncryptedSecureStorage::loadPrivateKey(bool createIfMissing) {
  return lookUpPrivateKey(createIfMissing).key;
}

MacEncryptedSecureStorage::LoadedKey MacEncryptedSecureStorage::lookUpPrivateKey(bool createIfMissing) {
  const KeyItemLookup lookup = keyStore_->findKey(settings_.keyTag);
  if (lookup.status == key_status::itemNotFound) {
    if (createIfMissing) return makePrivateKey();
    throw Error::privateKeyMissing();
  }
  if (lookup.status != key_status::success) throw Error::securityStatus(lookup.status);
  if (parsedKey_ && parsedKey_->pem == lookup.keyPem) return *parsedKey_;
  auto key = RsaPrivateKey::fromPem(lookup.keyPem);
  if (!key) throw Error::invalidPrivateKey();
  parsedKey_ = LoadedKey{std::move(*key), lookup.keyPem};
  return *parsedKey_;
}

namespace {
// A key item that is there but can never seal or open a store.
bool isUnusableKey(const Error& e) {
  return e.kind() == Error::Case::invalidPrivateKey || e.kind() == Error::Case::unsupportedKeyAlgorithm;
}
}  // namespace

MacEncryptedSecureStorage::LoadedKey MacEncryptedSecureStorage::usableKey(bool createIfMissing) {
  LoadedKey key = lookUpPrivateKey(createIfMissing);
  if (!key.key.supportsOaepSha256()) throw Error::unsupportedKeyAlgorithm();
  return key;
}

MacEncryptedSecureStorage::LoadedKey MacEncryptedSecureStorage::keyForContent(bool createPrivateKeyIfMissing,
                                                                            bool& freshKey) {
  try {
    return usableKey(false);
  } catch (const Error& e) {
    if (isUnusableKey(e)) throwDamaged(e);
    if (e.kind() != Error::Case::privateKeyMissing || !createPrivateKeyIfMissing) throw;
  }
  // A key that cannot be made fails the load and leaves the file alone; one that
  // can is the store's key from now on.
  freshKey = true;
  return usableKey(true);
}

MacEncryptedSecureStorage::LoadedKey MacEncryptedSecureStorage::keyForWrite() {
  try {
    return usableKey(true);
  } catch (const Error& e) {
    if (!isUnusableKey(e)) throw;
    // Left in place, the item would fail this and every later write. It goes
    // aside like a damaged store (with the store, when there is one) and a new
    // key takes its place.
    const std::string reason = e.what();
    const std::optional<fs::path> archived = repair();
    if (onAutoRepair_) onAutoRepair_(reason, archived);
    return usableKey(true);
  }
}

RsaPrivateKey MacEncryptedSecureStorage::createPrivateKey() { return makePrivateKey().key; }

MacEncryptedSecureStorage::LoadedKey MacEncryptedSecureStorage::makePrivateKey() {
  std::string pem;
  try {
    pem = settings_.generateKeyPem();
  } catch (const std::exception&) {
    throw Error::securityOperationFailed("create private key");
  }
  Wipe wipePem{pem};
  auto key = RsaPrivateKey::fromPem(pem);
  if (!key) throw Error::securityOperationFailed("create private key");
  const int32_t status = keyStore_->addKey(settings_.keyTag, settings_.keyLabel, pem);
  if (status != key_status::success) throw Error::securityStatus(status);
  parsedKey_ = LoadedKey{std::move(*key), pem};
  return *parsedKey_;
}

std::string MacEncryptedSecureStorage::wrapSymmetricKey(std::string_view key) {
  return wrapWith(lookUpPrivateKey(true).key, key);
}

std::string MacEncryptedSecureStorage::unwrapSymmetricKey(std::string_view bytes, bool createPrivateKeyIfMissing) {
  const RsaPrivateKey privateKey = loadPrivateKey(createPrivateKeyIfMissing);
  if (!privateKey.supportsOaepSha256()) throw Error::unsupportedKeyAlgorithm();
  return unwrapWith(privateKey, bytes);
}

}  // namespace qirvo::host
