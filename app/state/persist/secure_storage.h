#pragma once
// The application's door to the host's encrypted key-value store, over the
// method channel "org.qirvo.vpn/secure_storage".
//
//   SecureStorage storage(messenger);
//   storage.installHostChannel();
//   bool ok = co_await storage.write("site_code", "abc");
//   std::optional<std::string> v = co_await storage.read("site_code");
//
// Every operation of every SecureStorage on one messenger passes one queue,
// strictly one after the other in the order issued. Failures never reach the
// caller (except the explicit repair): they are logged under STORAGE and the
// operation gives a harmless value, so a missing key and a failed read look alike.
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/platform/messenger.h"
#include "app/platform/secure_storage_client.h"
#include "app/state/async/clock.h"
#include "app/state/async/completer.h"

namespace qirvo::state {

inline constexpr const char* kSecureStorageChannel = platform::kSecureStorageChannel;

// The secure-storage component's settings per platform. Only the macOS values
// travel with the calls, and the host channel does not read them.
struct SecureStorageOptions {
  std::string macAccountName = "qirvo_vpn_secure";
  std::string macAccessibility = "first_unlock";
  bool macSynchronizable = false;
  bool macUseDataProtectionKeychain = false;
  std::string iosAccountName = "qirvo_vpn_secure";
  std::string iosAccessibility = "first_unlock";
  bool iosSynchronizable = false;
  std::string androidKeyCipher = "RSA_ECB_PKCS1Padding";
  std::string androidValueCipher = "AES_CBC_PKCS7Padding";
  std::string androidPreferencesName = "qirvo_secure_prefs";
  std::string androidKeyPrefix = "qirvo_";
};

// Runs asynchronous actions strictly one after the other. A failed action
// releases the next one exactly as a successful one does; its failure reaches
// only its own caller.
class SecureStorageQueue {
 public:
  template <class T>
  QCoro::Task<T> run(std::function<QCoro::Task<T>()> action) {
    std::optional<async::Future<void>> previous = std::exchange(last_, std::nullopt);
    async::Completer<void> done;
    last_ = done.future();
    // Nothing below touches the queue: it may be gone once this resumes.
    if (previous) co_await *previous;
    struct Release {
      async::Completer<void> signal;
      ~Release() { signal.complete(); }
    } release{done};
    co_return co_await action();
  }

 private:
  std::optional<async::Future<void>> last_;
};

// The back end: each operation is one call on the host channel, through the
// channel's typed client. A channel error or a call nobody answers fails the
// operation.
using HostSecureStorageChannel = platform::SecureStorageClient;

class SecureStorage {
 public:
  // Host calls that take longer than this are logged as a warning.
  static constexpr std::chrono::milliseconds kSlowHostCall{2000};

  // `clock` times the host calls; the system clock when null.
  explicit SecureStorage(platform::Messenger& messenger, SecureStorageOptions options = {},
                         std::shared_ptr<const async::Clock> clock = nullptr);

  // Once per messenger (so once per process): installs the handler of the host's
  // calls and the host back end. Later calls do nothing.
  void installHostChannel();

  // A write queued right behind a write of the same key that has not started yet
  // joins it: the host stores only the later value, once, and both callers get
  // the outcome of that one durable write.
  QCoro::Task<bool> write(std::string key, std::string value);
  QCoro::Task<std::optional<std::string>> read(std::string key);
  QCoro::Task<void> deleteKey(std::string key);
  QCoro::Task<std::map<std::string, std::string>> readAll();
  QCoro::Task<void> deleteAll();
  QCoro::Task<bool> needsMacEncryptedStorageRepair();
  // Lets the host's failure through; true once the host has finished.
  QCoro::Task<bool> repairMacEncryptedStorage();

  // The host's notices ("logAutoRepaired", "logSlowOperation"), as log lines.
  static platform::SecureStorageHostCalls hostCallLogging();

  const SecureStorageOptions& options() const { return options_; }
  SecureStorageQueue& queue();

  struct Session;

 private:
  std::shared_ptr<Session> session() const;
  template <class T>
  QCoro::Task<T> timed(const char* method, std::function<QCoro::Task<T>()> call);

  platform::Messenger* messenger_;
  SecureStorageOptions options_;
  std::shared_ptr<const async::Clock> clock_;
};

// "write(" ... the text form of a failure in the log lines.
QString describeStorageError(std::exception_ptr error);

}  // namespace qirvo::state
