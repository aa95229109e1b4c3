#pragma once
// The key store used when no Secret Service answers: one key file of mode 0600
// per tag, in a directory of mode 0700 kept apart from the data the key protects.
// The first use logs a warning, since a file is weaker than a keyring.
#include <filesystem>
#include <mutex>

#include "host/lib/host_log.h"
#include "host/lib/secure_store/key_store.h"

namespace qirvo::host {

class KeyFileKeyStore : public KeyStore {
 public:
  KeyFileKeyStore(std::filesystem::path directory, HostLogSink log);

  KeyItemLookup findKey(std::string_view tag) override;
  int32_t addKey(std::string_view tag, std::string_view label, std::string_view keyPem) override;
  int32_t deleteKey(std::string_view tag) override;

  std::filesystem::path keyFilePath(std::string_view tag) const;

 private:
  void warnOnce();

  std::filesystem::path directory_;
  HostLogSink log_;
  std::once_flag warned_;
};

}  // namespace qirvo::host
