#pragma once
// Failures of the secure store. The store's own errors carry the fixed
// descriptions the application sees; failures of the platform underneath (file
// system, JSON, AES-GCM) carry their own text. Both are std::exception, and
// what() is the description the channel sends on.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace qirvo::host {

class MacEncryptedSecureStorageError : public std::exception {
 public:
  enum class Case {
    missingArgument,
    securityOperationFailed,
    securityStatus,
    unsupportedVersion,
    applicationSupportUnavailable,
    invalidEnvelope,
    invalidPrivateKey,
    privateKeyMissing,
    unsupportedKeyAlgorithm,
  };

  static MacEncryptedSecureStorageError missingArgument(const std::string& name);
  static MacEncryptedSecureStorageError securityOperationFailed(const std::string& operation);
  static MacEncryptedSecureStorageError securityStatus(int32_t status);
  static MacEncryptedSecureStorageError unsupportedVersion(int64_t version);
  static MacEncryptedSecureStorageError applicationSupportUnavailable();
  static MacEncryptedSecureStorageError invalidEnvelope();
  static MacEncryptedSecureStorageError invalidPrivateKey();
  static MacEncryptedSecureStorageError privateKeyMissing();
  static MacEncryptedSecureStorageError unsupportedKeyAlgorithm();

  Case kind() const { return case_; }
  // The key-store status of securityStatus, 0 otherwise.
  int32_t status() const { return status_; }
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  MacEncryptedSecureStorageError(Case c, std::string description, int32_t status = 0)
      : case_(c), description_(std::move(description)), status_(status) {}

  Case case_;
  std::string description_;
  int32_t status_;
};

// A failure of the layer underneath the store, with that layer's own text.
class SecureStoragePlatformError : public std::runtime_error {
 public:
  enum class Domain { fileSystem, json, cryptography };

  SecureStoragePlatformError(Domain domain, const std::string& description, int systemError = 0)
      : std::runtime_error(description), domain_(domain), systemError_(systemError) {}

  Domain domain() const { return domain_; }
  // The errno of a file-system failure, 0 otherwise.
  int systemError() const { return systemError_; }

 private:
  Domain domain_;
  int systemError_;
};

}  // namespace qirvo::host
