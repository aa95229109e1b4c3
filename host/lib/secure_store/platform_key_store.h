#pragma once
// Picks the key store of this machine: the Secret Service when a session bus
// offers one, otherwise the key file in `keyFileDirectory`.
#include <filesystem>
#include <memory>

#include "host/lib/host_log.h"
#include "host/lib/secure_store/key_store.h"

namespace qirvo::host {

std::unique_ptr<KeyStore> makePlatformKeyStore(const std::filesystem::path& keyFileDirectory, HostLogSink log);

}  // namespace qirvo::host
