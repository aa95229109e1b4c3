#pragma once
// The secure store on the method channel "org.qirvo.vpn/secure_storage". Calls
// arrive on the UI thread; every storage operation runs on one serial worker,
// one at a time and in arrival order (the store is not thread-safe, and the
// keychain, RSA, AES-GCM and file work must stay off the UI thread); replies and
// the host's own calls into the application ("logAutoRepaired",
// "logSlowOperation") go back through the UI thread in the order they were made.
//
//   auto channel = registerSecureStorageChannel(messenger);   // keep it for the process
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/platform/messenger.h"
#include "host/lib/host_log.h"
#include "host/lib/secure_store/key_store.h"
#include "host/lib/secure_store/mac_encrypted_secure_storage.h"

namespace qirvo::host {

inline constexpr const char* kSecureStorageChannelName = "org.qirvo.vpn/secure_storage";
inline constexpr const char* kSecureStorageQueueLabel = "org.qirvo.vpn.secure-storage";
inline constexpr const char* kSecureStorageErrorCode = "MAC_ENCRYPTED_SECURE_STORAGE";

struct SecureStorageChannelOptions {
  // Monotonic time in nanoseconds, read on the worker around each operation;
  // the steady clock when unset.
  std::function<std::uint64_t()> uptimeNanos;
};

// The arguments of "logSlowOperation" for an operation that took durationMs, or
// none when it was quick enough to go unreported (below 500 ms).
std::optional<QVariantMap> slowOperationArguments(const QString& method, double durationMs, bool failed);

class MacEncryptedSecureStorageChannel {
 public:
  MacEncryptedSecureStorageChannel(platform::Messenger& messenger, MacEncryptedSecureStorageSettings settings,
                                   std::shared_ptr<KeyStore> keyStore, SecureStorageChannelOptions options = {});
  // Queued operations still run and answer; later calls find no one.
  ~MacEncryptedSecureStorageChannel();
  MacEncryptedSecureStorageChannel(const MacEncryptedSecureStorageChannel&) = delete;
  MacEncryptedSecureStorageChannel& operator=(const MacEncryptedSecureStorageChannel&) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Creates the channel object over the machine's key store (the Secret Service or
// the key file) and the shared application-support directory. The caller keeps it
// for the life of the process.
std::shared_ptr<MacEncryptedSecureStorageChannel> registerSecureStorageChannel(
    platform::Messenger& messenger, HostLogSink log = defaultHostLogSink());

// The same over a given store location and key store (tests, tools).
std::shared_ptr<MacEncryptedSecureStorageChannel> registerSecureStorageChannel(
    platform::Messenger& messenger, MacEncryptedSecureStorageSettings settings, std::shared_ptr<KeyStore> keyStore,
    SecureStorageChannelOptions options = {});

}  // namespace qirvo::host
