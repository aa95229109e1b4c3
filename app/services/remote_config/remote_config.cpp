/*
 * Drives the connection to the feature-flag service and turns its features into published state. A
 * start first tries the feature cache, then endpoint selection; both paths, and an accepted site
 * code, end in applyConnection(), which installs the connection and publishes. Starts and
 * site-code updates each take a number before they wait and compare it afterwards, so a slow
 * result cannot overwrite a newer one. Coroutines hold a strong pointer to the object while
 * callbacks and timers hold weak ones, so it must be owned by a shared_ptr. initialize() has to
 * come before updateSiteCode(), which needs the attributes.
 */
#include "app/services/remote_config/remote_config.h"

#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/async/spawn_guarded.h"

namespace qirvo::services {

namespace {

const QString kTag = QStringLiteral("REMOTE_CONFIG");

void info(const QString& m) { shell::appLogger().tagInfo(kTag, m); }
QString sensitive(const std::string& text) { return shell::SensitiveValue(QString::fromStdString(text)).toString(); }
QString errorText(std::exception_ptr e) { return shell::describeErrorForLog(e); }

// The built-in site configuration draws its host label when made; drawn once
// here, so that publications without a change compare equal.
class DrawnOnceSiteConfigResolver final : public SiteConfigResolver {
 public:
  SiteConfig resolve(const FeatureSource*, const std::string&) const override {
    if (!drawn_) drawn_ = builtInSiteConfig();
    return *drawn_;
  }

 private:
  // Mutable because resolve() is const; empty until the first publication asks for it.
  mutable std::optional<SiteConfig> drawn_;
};

}  // namespace

EndpointCache::~EndpointCache() = default;
EndpointSelector::~EndpointSelector() = default;

RemoteConfig::RemoteConfig(Dependencies deps, records::List<AntiLostInput> inputs, Listener listener)
    : deps_(std::move(deps)), inputs_(std::move(inputs)), listener_(std::move(listener)) {
  // publishState() dereferences the resolver without a check, so a missing one has to be filled in
  // here.
  if (!deps_.siteConfigResolver) deps_.siteConfigResolver = std::make_shared<DrawnOnceSiteConfigResolver>();
}

QCoro::Task<void> RemoteConfig::initialize(FeatureFlagAttributes::Inputs inputs) {
  // Keeps the object alive across the waits below, even if the caller drops its last pointer
  // meanwhile.
  const std::shared_ptr<RemoteConfig> self = shared_from_this();
  FeatureFlagAttributes attributes = FeatureFlagAttributes::build(inputs);
  // Set before the first wait, so that updateSiteCode() finds attributes while the start is still
  // running.
  attributes_ = attributes;
  siteCode_ = attributes.siteCode;
  // With g = 1, a second start or an accepted site code moves the counter to 2, and
  // applyConnection() then refuses whatever this run still brings.
  const int g = ++initGeneration_;
  info(QStringLiteral("Attributes: ") + sensitive(attributes.toMap().dump()));

  std::optional<FeatureFlagConfig> endpoint;
  if (deps_.endpointCache) endpoint = co_await deps_.endpointCache->load();
  if (!endpoint) endpoint = deps_.settings.defaultEndpoint();

  try {
    // Arguments as named values: temporaries inside a co_await expression are
    // not safe with this compiler.
    Json map = attributes.toMap();
    std::optional<FeatureFlagConnection> cached = co_await deps_.factory->createFromCache(std::move(map), *endpoint);
    if (cached && applyConnection(std::move(*cached), attributes, g, false)) {
      info(QStringLiteral("从本地特性缓存启动"));
      // The background run keeps the same g because it completes this start; a new start would
      // outdate both.
      initInBackground(attributes, g);
      co_return;
    }
  } catch (...) {
    info(QStringLiteral("读取本地特性缓存失败: ") + errorText(std::current_exception()));
  }
  co_await initWithEndpointSelection(attributes, g);
}

QCoro::Task<void> RemoteConfig::initWithEndpointSelection(FeatureFlagAttributes attributes, int g) {
  const std::shared_ptr<RemoteConfig> self = shared_from_this();
  std::optional<FeatureFlagConfig> endpoint;
  if (deps_.selector) {
    FeatureFlagConfig fallback = deps_.settings.defaultEndpoint();
    endpoint = co_await deps_.selector->select(inputs_, std::move(fallback));
  }
  if (endpoint) {
    std::optional<FeatureFlagConnection> connection = co_await createConnection(*endpoint, attributes);
    if (connection) {
      // Only a reported failure counts: an empty optional compares unequal to false, so a fetch
      // without an outcome leaves the flag down. The connection is installed even after a failed
      // fetch.
      const bool failure = connection->refreshed == false;
      const std::string host = endpoint->resolvedHostURL();
      if (applyConnection(std::move(*connection), attributes, g, failure)) {
        info(QStringLiteral("初始化成功，使用: ") + sensitive(host));
        co_return;
      }
    }
  }
  info(QStringLiteral("初始化失败，使用默认地址"));
  // Also reached when applyConnection() refused an outdated result; without this check such a run
  // would open one more connection to the built-in endpoint.
  if (g != initGeneration_) {
    info(QStringLiteral("忽略过期的初始化失败"));
    co_return;
  }
  FeatureFlagConfig defaultEndpoint = deps_.settings.defaultEndpoint();
  std::optional<FeatureFlagConnection> fallback = co_await createConnection(std::move(defaultEndpoint), attributes);
  if (fallback) {
    const bool failure = fallback->refreshed == false;
    applyConnection(std::move(*fallback), attributes, g, failure);
    co_return;
  }
  // The counter may have moved during the wait, and the failure of an old run must not raise the
  // flag over a newer connection.
  if (g != initGeneration_) {
    info(QStringLiteral("忽略过期的初始化失败"));
    co_return;
  }
  // With no connection setConnectionFailure() would not publish at all, so the state is published
  // explicitly: the defaults plus the raised flag.
  setConnectionFailure(true, false);
  publishState();
}

void RemoteConfig::initInBackground(FeatureFlagAttributes attributes, int g) {
  std::weak_ptr<RemoteConfig> weak = weak_from_this();
  // The lambda is handed over uncalled: a coroutine lambda reads its captures through the lambda
  // object, and a local one would be gone once this function returns.
  auto run = [weak, attributes = std::move(attributes), g]() -> QCoro::Task<void> {
    const std::shared_ptr<RemoteConfig> self = weak.lock();
    if (!self) co_return;
    try {
      co_await self->initWithEndpointSelection(attributes, g);
    } catch (...) {
      shell::appLogger().tagWarn(kTag, QStringLiteral("后台初始化失败: ") + errorText(std::current_exception()));
      if (g == self->initGeneration_) self->setConnectionFailure(true);
    }
  };
  async::spawnGuarded(std::move(run), "RemoteConfig.initInBackground");
}

// Turns a failure into an empty result, so callers choose their fallback by testing the optional.
QCoro::Task<std::optional<FeatureFlagConnection>> RemoteConfig::createConnection(FeatureFlagConfig endpoint,
                                                                                  FeatureFlagAttributes attributes) {
  const std::shared_ptr<RemoteConfig> self = shared_from_this();
  std::weak_ptr<RemoteConfig> weak = self;
  try {
    // A strong pointer here could close a cycle from this object through its connection and client
    // back to itself.
    RefreshCallback callback = [weak](const FeatureFlagClient* client, bool success) {
      if (const auto rc = weak.lock()) rc->onRefreshResult(client, success);
    };
    Json map = attributes.toMap();
    // The endpoint is copied, not moved, because the catch block still reads its host.
    FeatureFlagConnection connection = co_await deps_.factory->create(std::move(map), endpoint, std::move(callback));
    co_return connection;
  } catch (...) {
    shell::appLogger().tagError(kTag, QStringLiteral("特性客户端初始化失败 (") + sensitive(endpoint.resolvedHostURL()) +
                                          QStringLiteral("): ") + errorText(std::current_exception()));
    co_return std::nullopt;
  }
}

// The one place that replaces connection_. No co_await lies between the check of g and the swap,
// so no other coroutine on this thread can slip in between.
bool RemoteConfig::applyConnection(FeatureFlagConnection connection, const FeatureFlagAttributes& attributes, int g,
                                   bool failure) {
  if (g != initGeneration_) {
    info(QStringLiteral("忽略过期的初始化结果"));
    return false;
  }
  attributes_ = attributes;
  siteCode_ = attributes.siteCode;
  // Creation counts as the first refresh: with the default interval, a connection made at 0 s
  // falls due at 300 s.
  lastRefresh_ = connection.createdAt;
  const bool fromCache = connection.fromCache;
  connection_ = std::move(connection);
  // The flag changes silently so that the next line sends features and flag as one state instead
  // of two.
  setConnectionFailure(failure, false);
  publishState();
  if (fromCache) {
    // refresh() returns at once for a cache connection, so a timer would tick for nothing. The
    // network connection that replaces it arms one.
    timer_.reset();
  } else {
    scheduleRefresh();
  }
  return true;
}

void RemoteConfig::onRefreshResult(const FeatureFlagClient* client, bool success) {
  // Outcomes reported during creation do not depend on this path; they travel in the connection's
  // refreshed field.
  if (!connection_ || connection_->client.get() != client) return;
  lastRefresh_ = now();
  setConnectionFailure(!success);
  // Needed when the features changed but the flag did not. If the line above has already
  // published, the state compares equal and the listener is not called twice.
  if (success) publishState();
}

QCoro::Task<void> RemoteConfig::refresh() {
  const std::shared_ptr<RemoteConfig> self = shared_from_this();
  if (!connection_ || connection_->fromCache) co_return;
  // Stamped before the request, so that refreshIfDue() does not start a second one during the
  // wait.
  lastRefresh_ = now();
  // The copied pointer keeps the client alive if connection_ is replaced while the request runs.
  const std::shared_ptr<FeatureFlagClient> client = connection_->client;
  try {
    co_await client->refresh();
  } catch (...) {
    shell::appLogger().tagWarn(kTag, QStringLiteral("定时刷新失败: ") + errorText(std::current_exception()));
    setConnectionFailure(true);
  }
}

void RemoteConfig::scheduleRefresh() {
  timer_.reset();
  std::weak_ptr<RemoteConfig> weak = weak_from_this();
  timer_ = deps_.timers->repeating(deps_.settings.refreshInterval, [weak] {
    if (const auto self = weak.lock()) async::spawnGuarded(self->refresh(), "RemoteConfig.refresh");
  });
}

void RemoteConfig::refreshIfDue() {
  if (!connection_ || connection_->fromCache || !lastRefresh_) return;
  // With the default interval, 299 s since the last refresh does nothing and 300 s starts one.
  if (now() - *lastRefresh_ < deps_.settings.refreshInterval) return;
  async::spawnGuarded(refresh(), "RemoteConfig.refresh");
  // Rearming puts the next tick a full period away instead of shortly after this refresh.
  scheduleRefresh();
}

void RemoteConfig::setConnectionFailure(bool flag, bool publish) {
  if (flag == connectionFailure_) return;
  connectionFailure_ = flag;
  // Without a connection the flag is only stored and goes out with the next publishState().
  if (publish && connection_) publishState();
}

void RemoteConfig::publishState() {
  const FeatureSource* client = connection_ ? connection_->client.get() : nullptr;
  state::RemoteConfigState next =
      buildRemoteConfigState(client, connectionFailure_, siteCode_, *deps_.siteConfigResolver);
  // An empty list keeps the inputs known so far: a state built without a client, or from a
  // malformed feature, must not wipe what select() works from.
  if (!next.antiLostInputs.empty()) inputs_ = next.antiLostInputs;
  if (next == lastPublished_) return;
  // Stored before the call, so that a listener which causes another publication is compared with
  // this state.
  lastPublished_ = next;
  if (listener_) listener_(next);
}

QCoro::Task<bool> RemoteConfig::updateSiteCode(std::string code) {
  const std::shared_ptr<RemoteConfig> self = shared_from_this();
  if (!attributes_) {
    info(QStringLiteral("RemoteConfig not initialized, cannot update siteCode"));
    setConnectionFailure(true);
    co_return false;
  }
  const std::string trimmed = QString::fromStdString(code).trimmed().toStdString();
  // Blank input leaves before the counter is raised, so it does not cancel an update in progress.
  if (trimmed.empty()) co_return false;
  const FeatureFlagAttributes next = attributes_->withSiteCode(trimmed);
  const int s = ++siteCodeGeneration_;
  const QString shown = sensitive(trimmed);
  info(QStringLiteral("Attributes: ") + sensitive(next.toMap().dump()));
  // If one update waits with s = 1 and another takes 2, the first still returns false but leaves
  // the flag alone.
  const auto current = [this, s] { return s == siteCodeGeneration_; };
  try {
    FeatureFlagConfig endpoint = currentEndpoint();
    bool healthy = false;
    if (deps_.selector) healthy = co_await deps_.selector->checkHealth(endpoint, 1);
    if (!healthy) {
      info(QStringLiteral("Site code validation skipped: remote config unavailable"));
      if (current()) setConnectionFailure(true);
      co_return false;
    }
    Json map = next.toMap();
    // The code is judged before anything is switched, so the live connection keeps the old code
    // during the check and after a refusal.
    const std::optional<bool> valid = co_await deps_.factory->checkSiteValidation(std::move(map), endpoint);
    if (!valid) {
      info(QStringLiteral("Site code validation missing for ") + shown);
      if (current()) setConnectionFailure(true);
      co_return false;
    }
    if (!*valid) {
      info(QStringLiteral("Site code validation failed for ") + shown);
      // A refusal is still an answer, so the service counts as reachable.
      if (current()) setConnectionFailure(false);
      co_return false;
    }
    if (!current()) {
      info(QStringLiteral("忽略过期的网站识别码校验结果: ") + shown);
      co_return false;
    }
    std::optional<FeatureFlagConnection> connection = co_await createConnection(endpoint, next);
    if (!connection) {
      if (current()) setConnectionFailure(true);
      co_return false;
    }
    if (!current()) {
      info(QStringLiteral("忽略过期的网站识别码初始化结果: ") + shown);
      co_return false;
    }
    if (connection->refreshed == false) {
      info(QStringLiteral("Site code session refresh failed for ") + shown);
      setConnectionFailure(true);
      co_return false;
    }
    // Supersedes an initialisation still running: its result is stale now.
    const int g = ++initGeneration_;
    if (!applyConnection(std::move(*connection), next, g, false)) co_return false;
    // Saved last, so that a code is stored only once the connection using it is installed.
    if (deps_.siteCodeStore) co_await deps_.siteCodeStore->save(trimmed);
    co_return true;
  } catch (...) {
    info(QStringLiteral("Failed to update siteCode: ") + errorText(std::current_exception()));
    if (current()) setConnectionFailure(true);
    co_return false;
  }
}

// Keeps a site-code update on the endpoint already in use.
FeatureFlagConfig RemoteConfig::currentEndpoint() const {
  return connection_ ? connection_->endpoint : deps_.settings.defaultEndpoint();
}

}  // namespace qirvo::services
