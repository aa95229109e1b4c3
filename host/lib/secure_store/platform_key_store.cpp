#include "host/lib/secure_store/platform_key_store.h"

#include "host/lib/secure_store/key_file_key_store.h"
#include "host/lib/secure_store/secret_service_key_store.h"

namespace qirvo::host {

std::unique_ptr<KeyStore> makePlatformKeyStore(const std::filesystem::path& keyFileDirectory, HostLogSink log) {
  if (auto secretService = SecretServiceKeyStore::connect()) {
    if (log) log(HostLogLevel::info, "SECURE_STORAGE", "The secure storage key is kept by the Secret Service");
    return secretService;
  }
  return std::make_unique<KeyFileKeyStore>(keyFileDirectory, std::move(log));
}

}  // namespace qirvo::host
