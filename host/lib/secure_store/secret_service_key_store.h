#pragma once
// The key store over the desktop's Secret Service (libsecret): one secret item
// per tag holding the key's PEM. Only used when a session bus is configured and
// the service answers on it.
#include <memory>

#include "host/lib/secure_store/key_store.h"

namespace qirvo::host {

class SecretServiceKeyStore : public KeyStore {
 public:
  // Nothing when DBUS_SESSION_BUS_ADDRESS is unset or no Secret Service opens a
  // session on that bus.
  static std::unique_ptr<SecretServiceKeyStore> connect();
  ~SecretServiceKeyStore() override;

  KeyItemLookup findKey(std::string_view tag) override;
  int32_t addKey(std::string_view tag, std::string_view label, std::string_view keyPem) override;
  int32_t deleteKey(std::string_view tag) override;

 private:
  struct Impl;
  explicit SecretServiceKeyStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qirvo::host
