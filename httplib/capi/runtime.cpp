#include "httplib/capi/runtime.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>

#include "httplib/client/trust_roots.h"
#include "httplib/vostrel/core/background.h"

namespace corvel {

Runtime& Runtime::get() {
  // Never destroyed: threads of the library may still run while the process exits.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

Runtime::Runtime() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  StartupProfile profile = loadStartupProfile();

  // The DNS transport registry registers its schemes first once the dialer exists;
  // then the bridge codec, then the trust roots.
  codec_ = BridgeCodec::fromSecret(profile.bridgeSecret);
  if (profile.nonceSource) codec_.setNonceSource(std::move(profile.nonceSource));

  // Read while the process goes on loading: the first TLS handshake waits for
  // them. The extra roots come after the built-in ones, so not one accepted
  // certificate still means the built-in bundle is broken.
  auto config = std::make_shared<TransportConfig>();
  std::string pem(builtinRootsPem());
  if (!profile.extraRootsPem.empty()) pem += "\n" + profile.extraRootsPem;
  config->roots = TrustRoots::fromPemInBackground(std::move(pem), [] {
    std::fputs("failed to load built-in root CA bundle\n", stderr);
    std::abort();
  });
  roots_ = config->roots;
  config->limits = profile.limits;
  HttpdnsSettings httpdns = std::move(profile.httpdns);
  httpdns.roots = config->roots;
  client_ = std::make_unique<HttpClient>(std::move(config));
  httpdns.closeIdleConnections = [client = client_.get()] { client->closeIdleConnections(); };
  httpdns_ = std::make_unique<HttpdnsState>(events_, std::move(httpdns));
  client_->setResolverSource([state = httpdns_.get()] { return state->hostResolver(); });
  // One line per connection target, so a run can show where the library went.
  client_->setConnectObserver([this](const std::string& host, long port) {
    const bool v6 = host.find(':') != std::string::npos;
    events_.recordEvent("info", kSourceVuvadar,
                        "connect " + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port));
  });
}

std::shared_ptr<void> Runtime::asyncRequestStarted() {
  {
    std::lock_guard lock(asyncMutex_);
    ++asyncInFlight_;
  }
  return std::shared_ptr<void>(nullptr, [this](void*) {
    {
      std::lock_guard lock(asyncMutex_);
      --asyncInFlight_;
    }
    asyncDone_.notify_all();
  });
}

void Runtime::stopAtExit() {
  // Bounded: an exit must not hang on a callback that does not return.
  constexpr auto kGrace = std::chrono::seconds(2);
  // Its reader uses OpenSSL, which the process's own exit hook tears down after this one.
  roots_->wait();
  client_->cancelAllRequests();
  {
    std::unique_lock lock(asyncMutex_);
    asyncDone_.wait_for(lock, kGrace, [&] { return asyncInFlight_ == 0; });
  }
  client_->stopPools();
  vostrel::BackgroundPool::shared().stop(kGrace);
}

namespace {
// Start-up runs while the library is being loaded. The exit hook is registered
// after whatever the process had set up before loading the library, so it runs
// before those are torn down.
__attribute__((constructor)) void startAtLoad() {
  Runtime::get();
  std::atexit([] { Runtime::get().stopAtExit(); });
}
}  // namespace

}  // namespace corvel
