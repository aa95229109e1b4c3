#pragma once
// Follows the platform's connectivity changes for as long as the application
// body lives, handing each list of kinds to its callback. A stream error is
// logged (CONNECTIVITY) and reported to the crash manager; the subscription
// stays open, so later changes still arrive.
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/network/connectivity/connection_kind.h"
#include "app/network/connectivity/connectivity_client.h"

namespace qirvo::shell {
class CrashManager;
}

namespace qirvo::network {

inline constexpr const char* kConnectivityPluginSource = "ConnectivityPlugin";
inline constexpr const char* kNetworkListenerContext = "while starting the network listener";

// "type=ChannelError, code=..., message=..., details=...".
QString describeConnectivityError(const platform::ChannelError& error);
// "type=<run-time type>, error=<text>".
QString describeConnectivityError(const std::exception& error);

class ConnectivityListener {
 public:
  using Callback = std::function<QCoro::Task<>(ConnectionKinds)>;

  ConnectivityListener(std::shared_ptr<ConnectivityClient> client, Callback onConnectivityChanged,
                       shell::CrashManager* crashManager);
  ~ConnectivityListener();
  ConnectivityListener(const ConnectivityListener&) = delete;
  ConnectivityListener& operator=(const ConnectivityListener&) = delete;

  // Subscribes once.
  void initState();
  void dispose();
  // The callback in force from the next change on.
  void setOnConnectivityChanged(Callback callback) { onConnectivityChanged_ = std::move(callback); }

 private:
  void deliver(const ConnectionKinds& kinds);
  void failed(const QString& description, const QString& errorText);

  std::shared_ptr<ConnectivityClient> client_;
  Callback onConnectivityChanged_;
  shell::CrashManager* crashManager_;
  std::optional<platform::EventSubscription> subscription_;
};

}  // namespace qirvo::network
