#include "httplib/vostrel/httpdns/client.h"

#include <condition_variable>
#include <shared_mutex>
#include <thread>

#include "httplib/vostrel/core/background.h"

namespace corvel::httpdns {
namespace {

// A count of running background tasks that can be waited for.
class WaitGroup {
 public:
  void add() {
    std::lock_guard lock(m_);
    ++n_;
  }
  void done() {
    std::lock_guard lock(m_);
    if (--n_ == 0) cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    vostrel::BackgroundPool::shared().waitAside(lock, cv_, [&] { return n_ == 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int n_ = 0;
};

class ClientImpl final : public Client, public std::enable_shared_from_this<ClientImpl> {
 public:
  ClientImpl(std::shared_ptr<Resolver> resolver, std::shared_ptr<const Config> config)
      : resolver_(std::move(resolver)),
        config_(std::move(config)),
        cacheManager_(resolver_->cacheManager()),
        stop_(Context::withCancel(Context::background())) {}

  ~ClientImpl() override { Close(); }

  void start() {
    std::unique_lock lock(mutex_);
    if (started_) return;
    started_ = true;
    auto http = resolver_->httpClient();
    auto wg = wg_;
    if (http->beginInitialization()) {
      wg->add();
      vostrel::spawnBackground([http, wg] {
        http->initializeServiceIPs();
        wg->done();
      });
    }
    // The refresh sleeps for hours through the client's clock, so it keeps a thread
    // of its own rather than one of the pool's; Close() joins it.
    refresher_ = std::thread([http, stop = stop_, config = config_, cache = cacheManager_] {
      periodicUpdateServiceIPs(*http, stop, *config, *cache);
    });
  }

  Result<ResolveResult> Resolve(const Context& ctx, const std::string& domain,
                                const std::vector<ResolveOption>& options) override {
    std::shared_lock lock(mutex_);
    if (!started_) return httpdnsError("client_stopped", domain, serviceUnavailableError());
    return resolver_->ResolveSingle(ctx, domain, options);
  }

  Error Close() override {
    std::unique_lock lock(mutex_);
    if (!started_) return {};
    started_ = false;
    stop_.cancel();
    wg_->wait();
    if (refresher_.joinable()) refresher_.join();
    return {};
  }

 private:
  static void periodicUpdateServiceIPs(HTTPDNSClient& http, const Context& stop, const Config& config,
                                       CacheManager& cache) {
    const auto& clock = *config.TimeSource;
    while (clock.sleepFor(stop, kServiceIPRefreshPeriod)) {
      const Context ctx = Context::withTimeout(Context::background(), config.Timeout);
      Error e = http.FetchServiceIPs(ctx);
      ctx.cancel();
      if (e) {
        if (config.Logger) config.Logger->Printf("Failed to update service IPs: %v", {e});
        continue;
      }
      cache.SaveServiceIPsAsync(http.serviceIPManager().GetServiceIPs());
    }
  }

  std::shared_ptr<Resolver> resolver_;
  std::shared_ptr<const Config> config_;
  std::shared_ptr<CacheManager> cacheManager_;
  Context stop_;
  std::shared_ptr<WaitGroup> wg_ = std::make_shared<WaitGroup>();
  std::thread refresher_;
  bool started_ = false;
  std::shared_mutex mutex_;
};

}  // namespace

Result<ClientParts> newClientWithParts(Config config, RandomSource random) {
  if (Error e = config.Validate()) return e;
  auto shared = std::make_shared<const Config>(std::move(config));
  auto resolver = std::make_shared<Resolver>(shared, std::move(random));
  auto client = std::make_shared<ClientImpl>(resolver, shared);
  if (shared->EnablePersistentCache) {
    auto cached = resolver->cacheManager()->LoadServiceIPs();
    if (cached && *cached && !(*cached)->ips.empty()) {
      const auto& data = **cached;
      if (shared->Logger)
        shared->Logger->Printf("Loaded %d service IPs from cache (updated at %v)",
                               {static_cast<int64_t>(data.ips.size()), formatRFC3339Nano(data.updatedAt)});
      resolver->httpClient()->serviceIPManager().UpdateServiceIPs(
          pool::mergeUniqueServiceIPs(data.ips, *shared->AdditionalServiceIPs));
    }
  }
  client->start();
  return ClientParts{client, resolver};
}

Result<std::shared_ptr<Client>> NewClient(Config config) {
  auto parts = newClientWithParts(std::move(config));
  if (!parts) return parts.error();
  return parts->client;
}

}  // namespace corvel::httpdns
