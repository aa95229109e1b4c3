#pragma once
// The application's secure key-value store: one encrypted file holding the whole
// map of texts, and an RSA private key in a key store that protects it. Every
// save seals the map under a fresh AES-256-GCM key, which is stored beside the
// data wrapped with RSA-OAEP-SHA256. Not safe for concurrent use: its one user
// calls it from a single serial queue.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/file_operations.h"
#include "host/lib/secure_store/key_store.h"
#include "host/lib/secure_store/storage_crypto.h"

namespace qirvo::host {

using SecureStorageMap = std::map<std::string, std::string>;

struct MacEncryptedSecureStorageSettings {
  // The application-support directory; empty when the platform offers none.
  std::filesystem::path directory;
  std::string fileName = "secure_storage.dat";
  std::string keyTag = "org.qirvo.vpn.secure-storage.rsa.v1";
  std::string keyLabel = "QirvoVPN Secure Storage Key";
  int keyBits = 3072;
  // Unix time in whole seconds, for archive names; the system clock when unset.
  std::function<int64_t()> unixSeconds;
  // Makes a new private key as PEM; RsaPrivateKey::generatePem(keyBits) when unset.
  std::function<std::string()> generateKeyPem;
  // Reads, writes and removals of the store file; the machine's when unset.
  std::shared_ptr<platform::FileOperations> fileOperations;
};

class MacEncryptedSecureStorage {
 public:
  // Told after a load repaired a damaged store: the description of the error
  // that stopped the load, and the archived file when the move succeeded.
  using AutoRepairCallback =
      std::function<void(const std::string& reason, const std::optional<std::filesystem::path>& archived)>;

  MacEncryptedSecureStorage(MacEncryptedSecureStorageSettings settings, std::shared_ptr<KeyStore> keyStore);
  ~MacEncryptedSecureStorage();
  MacEncryptedSecureStorage(const MacEncryptedSecureStorage&) = delete;
  MacEncryptedSecureStorage& operator=(const MacEncryptedSecureStorage&) = delete;

  void setOnAutoRepair(AutoRepairCallback callback) { onAutoRepair_ = std::move(callback); }

  // Failures throw MacEncryptedSecureStorageError or SecureStoragePlatformError.
  SecureStorageMap loadMap(bool createPrivateKeyIfMissing, bool autoHeal);
  void saveMap(const SecureStorageMap& map);
  void deleteAll();
  bool needsRepair();
  std::optional<std::filesystem::path> repair();

  std::filesystem::path storageURL(bool createDirectory) const;
  bool privateKeyNeedsRepair();
  RsaPrivateKey loadPrivateKey(bool createIfMissing);
  RsaPrivateKey createPrivateKey();
  std::string wrapSymmetricKey(std::string_view key);
  std::string unwrapSymmetricKey(std::string_view bytes, bool createPrivateKeyIfMissing);

 private:
  struct LoadedKey {
    RsaPrivateKey key;
    std::string pem;
  };
  // What the last successful load or save saw: the file's bytes, the key item
  // that opens them and the AES key sealed inside. A load that finds the same
  // bytes under the same key item gets the same AES key back without the RSA
  // decryption, which costs more than the rest of a write together.
  struct OpenedStore {
    std::string fileBytes;
    std::string keyPem;
    std::string aesKey;
  };

  SecureStorageMap decodeStore(const std::string& content, bool createPrivateKeyIfMissing);
  SecureStorageMap openStore(const std::string& wrappedKey, const std::string& payload, const std::string& content,
                             bool createPrivateKeyIfMissing, bool& freshKey);
  // Moves the store file aside; `keepKey`: its key item goes with it (under the
  // archive's name). The live key item is removed either way.
  std::optional<std::filesystem::path> archiveStore(bool keepKey);
  LoadedKey lookUpPrivateKey(bool createIfMissing);
  // The key as a store can use it (RSA with OAEP-SHA256).
  LoadedKey usableKey(bool createIfMissing);
  // The key that opens the stored content; throws DamagedContent for an item
  // that is no usable key. A key made because none was stored sets freshKey.
  LoadedKey keyForContent(bool createPrivateKeyIfMissing, bool& freshKey);
  // The key a save seals under: an unusable item is archived and replaced.
  LoadedKey keyForWrite();
  LoadedKey makePrivateKey();
  void rememberOpened(std::string fileBytes, std::string keyPem, std::string_view aesKey);
  void forgetOpened();

  MacEncryptedSecureStorageSettings settings_;
  std::shared_ptr<KeyStore> keyStore_;
  platform::FileOperations* files_;  // settings_.fileOperations or the machine's
  AutoRepairCallback onAutoRepair_;
  // The key last parsed, with the PEM text it came from: the key store is still
  // asked every time, only an unchanged item is not parsed again.
  std::optional<LoadedKey> parsedKey_;
  std::optional<OpenedStore> opened_;
};

}  // namespace qirvo::host
