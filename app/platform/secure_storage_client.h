#pragma once
// The application's typed client of the host's secure-store channel
// "org.qirvo.vpn/secure_storage": one C++ call per channel method, so no caller
// builds argument maps or reads replies by hand.
//
//   auto client = SecureStorageClient::of(messenger);     // one per messenger
//   co_await client->write("site_code", "abc");
//   std::optional<std::string> v = co_await client->read("site_code");
//
// A channel error throws ChannelException, a method or channel nobody serves
// throws NotImplementedException.
#include <QCoroTask>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/platform/messenger.h"
#include "app/platform/messenger_channels.h"

namespace qirvo::platform {

inline constexpr const char* kSecureStorageChannel = "org.qirvo.vpn/secure_storage";

// The host's notices to the application on the same channel. Each value is the
// text form of what the host sent ("true"/"false" for a truth value), or "null"
// when it sent none.
struct SecureStorageAutoRepaired {
  QString reason;
  QString archived;
};
struct SecureStorageSlowOperation {
  QString method;
  QString stage;
  QString durationMs;
  QString thresholdMs;
  QString failed;
};
struct SecureStorageHostCalls {
  std::function<void(const SecureStorageAutoRepaired&)> autoRepaired;
  std::function<void(const SecureStorageSlowOperation&)> slowOperation;
};

class SecureStorageClient {
 public:
  explicit SecureStorageClient(Messenger& messenger)
      : channel_(messenger, MessengerSide::App, QString::fromLatin1(kSecureStorageChannel)) {}

  // The messenger's one client.
  static std::shared_ptr<SecureStorageClient> of(Messenger& messenger) {
    return messenger.attachment<SecureStorageClient>();
  }

  QCoro::Task<void> write(std::string key, std::string value) const;
  // The stored text, or none when the key is absent.
  QCoro::Task<std::optional<std::string>> read(std::string key) const;
  QCoro::Task<bool> contains(std::string key) const;
  QCoro::Task<void> deleteKey(std::string key) const;
  QCoro::Task<void> deleteAll() const;
  // Every entry; a reply of none is an empty map.
  QCoro::Task<std::map<std::string, std::string>> readAll() const;
  // A reply of none is false.
  QCoro::Task<bool> needsRepair() const;
  // The path of the archived store file, or none when there was no file.
  QCoro::Task<std::optional<std::string>> repair() const;

  // Serves the host's calls on the channel. Every call, known or not, gets an
  // empty reply; arguments that are not a map count as an empty map.
  void setHostCallHandlers(SecureStorageHostCalls handlers);
  bool hasHostCallHandlers() const { return hostCallsServed_; }

 private:
  MethodChannel channel_;
  bool hostCallsServed_ = false;
};

}  // namespace qirvo::platform
