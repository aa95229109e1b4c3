#include "host/lib/secure_store/secure_storage_error.h"

namespace qirvo::host {

using E = MacEncryptedSecureStorageError;

E E::missingArgument(const std::string& name) {
  return E(Case::missingArgument, "Missing required argument: " + name + ".");
}

E E::securityOperationFailed(const std::string& operation) {
  return E(Case::securityOperationFailed, "Security framework failed to " + operation + ".");
}

E E::securityStatus(int32_t status) {
  return E(Case::securityStatus, "Security framework returned OSStatus " + std::to_string(status) + ".", status);
}

E E::unsupportedVersion(int64_t version) {
  return E(Case::unsupportedVersion, "Unsupported secure storage file version: " + std::to_string(version) + ".");
}

E E::applicationSupportUnavailable() {
  return E(Case::applicationSupportUnavailable, "Application Support directory is unavailable.");
}

E E::invalidEnvelope() { return E(Case::invalidEnvelope, "Encrypted secure storage file is malformed."); }

E E::invalidPrivateKey() { return E(Case::invalidPrivateKey, "Stored secure storage private key is invalid."); }

E E::privateKeyMissing() { return E(Case::privateKeyMissing, "Secure storage private key is missing."); }

E E::unsupportedKeyAlgorithm() {
  return E(Case::unsupportedKeyAlgorithm, "Secure storage key algorithm is unsupported.");
}

}  // namespace qirvo::host
