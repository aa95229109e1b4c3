#include "httplib/vostrel/httpdns/service_ip_pool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include "httplib/common/json.h"
#include "httplib/vostrel/core/background.h"

namespace corvel::httpdns::pool {

void ServiceIPManager::UpdateServiceIPs(std::vector<std::string> list) {
  std::unique_lock lock(mutex_);
  serviceIPs_ = std::move(list);
  updatedAt_ = clock_->now();
  currentIP_.clear();
  failedIPs_.clear();
}

void ServiceIPManager::MarkIPFailed(const std::string& address) {
  std::unique_lock lock(mutex_);
  failedIPs_[address] = clock_->now();
  if (currentIP_ == address) currentIP_.clear();
}

Result<std::string> ServiceIPManager::GetAvailableIP() {
  std::unique_lock lock(mutex_);
  if (serviceIPs_.empty()) return Error::make("no service IPs available");
  const auto now = clock_->now();
  const auto usable = [&](const std::string& ip) {
    auto it = failedIPs_.find(ip);
    return it == failedIPs_.end() || now - it->second > kFailureCooldown;
  };
  if (!currentIP_.empty() && usable(currentIP_)) return currentIP_;
  for (const auto& ip : serviceIPs_) {
    if (usable(ip)) {
      currentIP_ = ip;
      return ip;
    }
  }
  // Everything failed recently: trying the first beats not trying at all.
  currentIP_ = serviceIPs_.front();
  return currentIP_;
}

std::vector<std::string> ServiceIPManager::GetServiceIPs() const {
  std::shared_lock lock(mutex_);
  return serviceIPs_;
}

SteadyClock::time_point ServiceIPManager::GetUpdatedAt() const {
  std::shared_lock lock(mutex_);
  return updatedAt_;
}

bool ServiceIPManager::IsEmpty() const {
  std::shared_lock lock(mutex_);
  return serviceIPs_.empty();
}

std::string ServiceIPManager::currentIP() const {
  std::shared_lock lock(mutex_);
  return currentIP_;
}

Result<std::vector<std::string>> fetchServiceIPsFromURL(const Context& ctx, HttpFetcher& client,
                                                        const std::string& url) {
  auto response = client.get(ctx, url);
  if (!response) return response.error();
  if (response->status != 200) return errorf("unexpected bootstrap status %d", static_cast<int64_t>(response->status));
  auto json = parseJson(response->body);
  if (!json) return json.error();
  if (!json->is_object()) return Error::make("json: bootstrap answer must be an object");
  std::vector<std::string> ips;
  auto it = json->find("service_ip");
  if (it != json->end() && !it->is_null()) {
    if (!it->is_array()) return Error::make("json: member \"service_ip\" must be an array of strings");
    for (const auto& v : *it) {
      if (!v.is_string()) return Error::make("json: member \"service_ip\" must be an array of strings");
      ips.push_back(v.get<std::string>());
    }
  }
  if (ips.empty()) return Error::make("empty service IP response");
  return ips;
}

namespace {

// A queue with room for every result of one batch of tasks; senders never wait.
template <class T>
class ResultQueue {
 public:
  void push(T v) {
    std::lock_guard lock(m_);
    items_.push_back(std::move(v));
    cv_.notify_all();
  }
  // Waits for the next result or the end of ctx.
  std::optional<T> pop(const Context& ctx) {
    std::unique_lock lock(m_);
    while (items_.empty()) {
      if (ctx.done()) return std::nullopt;
      vostrel::BackgroundPool::shared().waitAside(lock, cv_, SteadyClock::now() + std::chrono::milliseconds(5),
                                                 [this] { return !items_.empty(); });
    }
    T v = std::move(items_.front());
    items_.erase(items_.begin());
    return v;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

struct BootstrapFetchResult {
  std::vector<std::string> serviceIPs;
  Error err;
};

}  // namespace

Result<std::vector<std::string>> BootstrapManager::fetchServiceIPsConcurrently(const Context& ctx,
                                                                               const std::shared_ptr<HttpFetcher>& client,
                                                                               const std::string& accountID,
                                                                               const std::string& scheme) const {
  const Context derived = Context::withCancel(ctx);
  auto queue = std::make_shared<ResultQueue<BootstrapFetchResult>>();
  for (const auto& ip : bootstrapIPs_) {
    const std::string url = scheme + "://" + ip + "/" + accountID + "/ss";
    // Each task owns what it touches: the losers run out after the winner returned.
    vostrel::spawnBackground([queue, derived, client, url] {
      auto r = fetchServiceIPsFromURL(derived, *client, url);
      queue->push(r ? BootstrapFetchResult{*r, {}} : BootstrapFetchResult{{}, r.error()});
    });
  }
  Error last;
  std::optional<std::vector<std::string>> winner;
  for (size_t i = 0; i < bootstrapIPs_.size(); ++i) {
    auto r = queue->pop(Context::background());
    if (!r->err && !r->serviceIPs.empty()) {
      winner = std::move(r->serviceIPs);
      break;
    }
    if (r->err) last = r->err;
  }
  derived.cancel();
  if (winner) return *winner;
  if (last) return last;
  return Error::make("all bootstrap IPs returned empty service IPs");
}

Result<std::vector<std::string>> BootstrapManager::FetchServiceIPs(const Context& ctx,
                                                                   const std::shared_ptr<HttpFetcher>& client,
                                                                   const std::string& accountID,
                                                                   bool useHTTPS) const {
  const std::string scheme = useHTTPS ? "https" : "http";
  if (!bootstrapIPs_.empty()) {
    auto r = fetchServiceIPsConcurrently(ctx, client, accountID, scheme);
    if (r) return r;
  }
  if (!domain_.empty()) {
    auto r = fetchServiceIPsFromURL(ctx, *client, scheme + "://" + domain_ + "/" + accountID + "/ss");
    if (r) return r;
  }
  return Error::make("failed to fetch service IPs from all bootstrap IPs and domain");
}

std::vector<std::string> mergeUniqueServiceIPs(const std::vector<std::string>& first,
                                               const std::vector<std::string>& second) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto* list : {&first, &second}) {
    for (const auto& ip : *list) {
      if (ip.empty() || !seen.insert(ip).second) continue;
      out.push_back(ip);
    }
  }
  return out;
}

PrioritizedState prioritizedServiceIPState(const std::vector<std::string>&, std::vector<ServiceIPProbeResult> successes,
                                           std::vector<ServiceIPProbeResult> failures) {
  std::sort(successes.begin(), successes.end(), [](const auto& a, const auto& b) {
    return a.latency != b.latency ? a.latency < b.latency : a.index < b.index;
  });
  std::sort(failures.begin(), failures.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  PrioritizedState state;
  for (const auto& s : successes) state.ordered.push_back(s.ip);
  for (const auto& f : failures) {
    state.ordered.push_back(f.ip);
    state.failed.push_back(f.ip);
  }
  return state;
}

std::string extractServiceIPFromURL(std::string_view url) {
  if (url.substr(0, 7) == "http://") url.remove_prefix(7);
  else if (url.substr(0, 8) == "https://") url.remove_prefix(8);
  const size_t slash = url.find('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(0, slash));
}

}  // namespace corvel::httpdns::pool
