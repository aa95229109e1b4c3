#include "httplib/vostrel/httpdns/httpdns_client.h"

#include "httplib/vostrel/core/background.h"

namespace corvel::httpdns {

struct HTTPDNSClient::ProbeBatch {
  std::mutex m;
  std::condition_variable cv;
  std::vector<pool::ServiceIPProbeResult> results;
  Context probeCtx = Context::background();
};

HTTPDNSClient::HTTPDNSClient(std::shared_ptr<const Config> configPtr)
    : configHolder_(std::move(configPtr)),
      config_(*configHolder_),
      clock_(config_.TimeSource ? config_.TimeSource : systemClock()),
      serviceIPManager_(clock_),
      bootstrapManager_(config_.BootstrapIPs, config_.BootstrapDomain) {
  const Config& config = config_;
  HttpFetcherOptions main;
  main.timeout = config.Timeout;
  main.followRedirects = true;
  main.tlsServerName = config.EnableHTTPS ? config.HTTPSSNIHost : std::string();
  main.trustStore = config.TrustStore;
  main.maxIdleHandles = 10;
  client_ = std::make_shared<HttpFetcher>(main);
  HttpFetcherOptions health;
  health.timeout = config.Timeout;
  health.followRedirects = false;
  health.trustStore = config.TrustStore;
  healthClient_ = std::make_shared<HttpFetcher>(health);
  if (!config.ForceServiceIP.empty()) serviceIPManager_.UpdateServiceIPs({config.ForceServiceIP});
}

Result<Duration> HTTPDNSClient::probeServiceIP(const Context& ctx, const std::string& address) {
  const auto start = SteadyClock::now();
  auto r = healthClient_->get(ctx, "http://" + address + "/");
  if (!r) return r.error();
  return std::chrono::duration_cast<Duration>(SteadyClock::now() - start);
}

std::shared_ptr<HTTPDNSClient::ProbeBatch> HTTPDNSClient::startServiceIPProbes(const Context& ctx,
                                                                               const std::vector<std::string>& list) {
  auto batch = std::make_shared<ProbeBatch>();
  batch->probeCtx = ctx;
  for (size_t i = 0; i < list.size(); ++i) {
    vostrel::spawnBackground([self = shared_from_this(), batch, ip = list[i], i] {
      auto r = self->probeServiceIP(batch->probeCtx, ip);
      pool::ServiceIPProbeResult result{ip, r ? *r : Duration::zero(), i, r ? Error() : r.error()};
      std::lock_guard lock(batch->m);
      batch->results.push_back(std::move(result));
      batch->cv.notify_all();
    });
  }
  return batch;
}

std::optional<std::string> HTTPDNSClient::raceHealthyServiceIP(const Context& ctx,
                                                               const std::vector<std::string>& candidates) {
  if (candidates.empty()) return std::nullopt;
  // Bounded by the client's time-out alone: the caller's context only stops the waiting.
  const Context probeCtx = Context::withTimeout(Context::background(), config_.Timeout);
  auto batch = startServiceIPProbes(probeCtx, candidates);
  std::optional<std::string> winner;
  size_t taken = 0;
  {
    std::unique_lock lock(batch->m);
    while (taken < candidates.size()) {
      if (batch->results.size() > taken) {
        const auto& r = batch->results[taken++];
        if (!r.err) {
          winner = r.ip;
          break;
        }
        continue;
      }
      if (ctx.done()) break;
      vostrel::BackgroundPool::shared().waitAside(lock, batch->cv, SteadyClock::now() + std::chrono::milliseconds(5),
                                                 [&] { return batch->results.size() > taken; });
    }
  }
  probeCtx.cancel();
  return winner;
}

void HTTPDNSClient::refreshServiceIPOrdering(const std::vector<std::string>& candidates) {
  if (candidates.empty()) {
    serviceIPManager_.UpdateServiceIPs({});
    return;
  }
  const Context probeCtx = Context::withTimeout(Context::background(), config_.Timeout);
  auto batch = startServiceIPProbes(probeCtx, candidates);
  std::vector<pool::ServiceIPProbeResult> successes, failures;
  {
    std::unique_lock lock(batch->m);
    vostrel::BackgroundPool::shared().waitAside(lock, batch->cv,
                                               [&] { return batch->results.size() == candidates.size(); });
    for (auto& r : batch->results) (r.err ? failures : successes).push_back(r);
  }
  auto state = pool::prioritizedServiceIPState(candidates, std::move(successes), std::move(failures));
  serviceIPManager_.UpdateServiceIPs(state.ordered);
  for (const auto& ip : state.failed) serviceIPManager_.MarkIPFailed(ip);
  probeCtx.cancel();
}

Error HTTPDNSClient::FetchServiceIPs(const Context& ctx) {
  if (!config_.ForceServiceIP.empty()) {
    serviceIPManager_.UpdateServiceIPs({config_.ForceServiceIP});
    return {};
  }
  auto fetched = bootstrapManager_.FetchServiceIPs(ctx, client_, config_.AccountID, config_.EnableHTTPS);
  const std::vector<std::string>& additional = *config_.AdditionalServiceIPs;
  std::vector<std::string> candidates = fetched ? pool::mergeUniqueServiceIPs(*fetched, additional) : additional;
  if (candidates.empty())
    return httpdnsError("fetch_service_ips", "",
                        fetched ? Error::make("no service IPs available") : fetched.error());
  std::vector<std::string> list = candidates;
  if (auto best = raceHealthyServiceIP(ctx, candidates)) {
    list = {*best};
    for (const auto& c : candidates)
      if (c != *best) list.push_back(c);
  }
  serviceIPManager_.UpdateServiceIPs(list);
  vostrel::spawnBackground([self = shared_from_this(), candidates] { self->refreshServiceIPOrdering(candidates); });
  return {};
}

Result<std::string> HTTPDNSClient::GetAvailableServiceIP() {
  if (serviceIPManager_.IsEmpty()) {
    const Context ctx = Context::withTimeout(Context::background(), config_.Timeout);
    Error e = FetchServiceIPs(ctx);
    ctx.cancel();
    if (e) return e;
  }
  return serviceIPManager_.GetAvailableIP();
}

bool HTTPDNSClient::ShouldUpdateServiceIPs() const {
  if (!config_.ForceServiceIP.empty()) return false;
  return serviceIPManager_.IsEmpty() || clock_->now() - serviceIPManager_.GetUpdatedAt() > kServiceIPMaxAge;
}

bool HTTPDNSClient::beginInitialization() {
  std::lock_guard lock(initMu_);
  if (!config_.ForceServiceIP.empty() || !serviceIPManager_.IsEmpty() || initializing_) return false;
  initializing_ = true;
  initDone_ = std::make_shared<Context>(Context::withCancel(Context::background()));
  initErr_ = Error();
  return true;
}

void HTTPDNSClient::finishInitialization(Error err) {
  std::lock_guard lock(initMu_);
  if (!initializing_) return;
  initErr_ = std::move(err);
  initializing_ = false;
  initDone_->cancel();
}

HTTPDNSClient::WaitOutcome HTTPDNSClient::waitForInitialization(const Context& ctx) {
  std::shared_ptr<Context> done;
  {
    std::lock_guard lock(initMu_);
    if (!initializing_) return {};
    done = initDone_;
  }
  // The start-up runs on the pool: a pool thread waiting for it stands aside.
  const vostrel::BackgroundPool::Aside aside(vostrel::BackgroundPool::shared());
  while (!done->done()) {
    if (ctx.done()) return {true, ctx.err()};
    done->waitFor(std::chrono::milliseconds(5));
  }
  std::lock_guard lock(initMu_);
  return {true, initErr_};
}

void HTTPDNSClient::initializeServiceIPs() {
  const Context ctx = Context::withTimeout(Context::background(), config_.Timeout);
  Error e = FetchServiceIPs(ctx);
  ctx.cancel();
  finishInitialization(e);
}

Error HTTPDNSClient::UpdateServiceIPsIfNeeded(const Context& ctx) {
  if (serviceIPManager_.IsEmpty()) {
    auto w = waitForInitialization(ctx);
    if (w.waited) return w.err;
  }
  if (ShouldUpdateServiceIPs()) return FetchServiceIPs(ctx);
  return {};
}

Result<HttpResponse> HTTPDNSClient::DoRequest(const Context& ctx, const std::string& url) {
  bool requestError = false;
  auto r = client_->get(ctx, url, &requestError);
  if (!r) return httpdnsError(requestError ? "create_request" : "http_request", "", r.error());
  return r;
}

Result<HttpResponse> HTTPDNSClient::DoRequestWithRetry(const Context& ctx,
                                                       const std::function<Result<std::string>()>& urlStep) {
  const int64_t r = config_.MaxRetries;
  Error last;
  for (int64_t i = 0; i <= r; ++i) {
    auto url = urlStep();
    if (!url) {
      last = url.error();
      if (i < r && !clock_->sleepFor(ctx, std::chrono::seconds(i + 1))) return ctx.err();
      continue;
    }
    auto response = DoRequest(ctx, *url);
    if (response && response->status == 200) return response;
    last = response ? httpdnsError("http_status", "",
                                   errorf("HTTP %d: %s", static_cast<int64_t>(response->status), response->statusText))
                    : response.error();
    if (i < r) {
      serviceIPManager_.MarkIPFailed(pool::extractServiceIPFromURL(*url));
      if (!clock_->sleepFor(ctx, std::chrono::seconds(i + 1))) return ctx.err();
    }
  }
  return httpdnsError("request_retry_failed", "", last);
}

}  // namespace corvel::httpdns
