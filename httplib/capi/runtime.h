#pragma once
// The library's process-wide state, set up once when the library is loaded and
// kept until the process ends (the library is never unloaded).
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "httplib/capi/log_callback.h"
#include "httplib/client/bridge_codec.h"
#include "httplib/client/client_settings.h"
#include "httplib/client/http_client.h"
#include "httplib/client/httpdns_state.h"
#include "httplib/client/log_events.h"
#include "httplib/client/trust_roots.h"

namespace corvel {

// What the build gives the start-up: the product's build or a test build.
struct StartupProfile {
  std::string bridgeSecret;   // hexadecimal; empty: no codec
  std::string extraRootsPem;  // added to the built-in roots (test builds only)
  ClientLimits limits;
  NonceSource nonceSource;    // empty: the secure random source
  HttpdnsSettings httpdns;    // roots and idle-connection hook are filled by the start-up
};
StartupProfile loadStartupProfile();

class Runtime {
 public:
  // The first call runs the start-up; every other call waits until it is done.
  static Runtime& get();

  const BridgeCodec& codec() const { return codec_; }
  HttpClient& client() { return *client_; }
  LogEvents& events() { return events_; }
  HttpdnsState& httpdns() { return *httpdns_; }
  LogCallback& logCallback() { return logCallback_; }

  // Held by an asynchronous request until its callback has returned.
  std::shared_ptr<void> asyncRequestStarted();

  // At the process's exit: pending requests are cancelled, asynchronous ones
  // answered, and the library's threads stopped before the process tears down
  // what they use.
  void stopAtExit();

 private:
  Runtime();
  BridgeCodec codec_ = BridgeCodec::off();
  LogEvents events_;
  LogCallback logCallback_;
  std::shared_ptr<const TrustRoots> roots_;
  std::unique_ptr<HttpClient> client_;
  std::unique_ptr<HttpdnsState> httpdns_;
  std::mutex asyncMutex_;
  std::condition_variable asyncDone_;
  size_t asyncInFlight_ = 0;  // guarded by asyncMutex_
};

}  // namespace corvel
