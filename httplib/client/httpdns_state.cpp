#include "httplib/client/httpdns_state.h"

#include "httplib/common/json.h"
#include "httplib/vostrel/core/background.h"
#include "httplib/vostrel/resolverset/resolver_set_config.h"

namespace corvel {
namespace {

// The resolver tree's log lines become events of source "VOSTREL".
class EventsLogger final : public vostrel::Logger {
 public:
  explicit EventsLogger(LogEvents& events) : events_(events), bridge_(events) {}
  void Debug(std::string_view message, const std::vector<vostrel::Field>& fields) override {
    bridge_.debug(message, convert(fields));
  }
  void Info(std::string_view message, const std::vector<vostrel::Field>& fields) override {
    bridge_.info(message, convert(fields));
  }
  void Error(std::string_view message, const corvel::Error& error, const std::vector<vostrel::Field>& fields) override {
    auto f = convert(fields);
    f.push_back({"error", error.text()});
    events_.recordEvent("error", kSourceVostrel, formatBridgeLog(message, f));
  }

 private:
  static std::vector<LogField> convert(const std::vector<vostrel::Field>& fields) {
    std::vector<LogField> out;
    for (const auto& f : fields) out.push_back({f.Key, vostrel::fieldValueText(f)});
    return out;
  }
  LogEvents& events_;
  BridgeLogger bridge_;
};

vostrel::TrustStoreProvider storeOf(std::shared_ptr<const TrustRoots> roots) {
  if (!roots) return [] { return X509_STORE_new(); };
  return [roots] {
    X509_STORE_up_ref(roots->store());
    return roots->store();
  };
}

}  // namespace

std::string jsonError(const std::string& message) {
  Json j = Json::object();
  j["ok"] = false;
  j["error"] = message;
  return writeJson(j);
}

HttpdnsState::HttpdnsState(LogEvents& events, HttpdnsSettings settings)
    : events_(events), settings_(std::move(settings)), bridgeLogger_(std::make_shared<EventsLogger>(events)) {}

// Made with the first configuration that turns HTTPDNS on: the transports' event
// loop is a thread, which a process that never uses HTTPDNS does not need.
vostrel::transport::TransportResolverRegistry& HttpdnsState::registry() {
  if (registry_) return *registry_;
  auto trust = storeOf(settings_.roots);
  auto env = std::make_shared<vostrel::transport::TransportEnv>();
  env->runtime = std::make_shared<vostrel::IoRuntime>();
  env->trustStore = trust;
  env->aliDNSHTTPDNSEndpoints = settings_.aliDNSEndpoints;
  registry_ = vostrel::transport::NewDefaultTransportResolverRegistry(env);
  auto emas = settings_.emas;
  emas.trustStore = trust;
  vostrel::transport::registerAliEMASHTTPDNSTransport(*registry_, std::move(emas));
  if (settings_.registerTransports) settings_.registerTransports(*registry_);
  return *registry_;
}

HostResolver HttpdnsState::hostResolver() const {
  auto state = active();
  if (!state) return {};
  return [state](const Context& ctx, const std::string& host) -> Result<std::vector<std::string>> {
    auto ips = state->dialer->lookupIPsForNetwork(ctx, host, "tcp");
    if (!ips) return errorf("DNS lookup failed for %s: %w", host, ips.error());
    return ips;
  };
}

void HttpdnsState::closeDNSStateLater(std::shared_ptr<const DnsState> state) {
  if (!state) return;
  vostrel::BackgroundPool::shared().runAfter(settings_.retireDelay, Context::background(),
                                             [state = std::move(state)] { state->dialer->Close(); });
}

std::string HttpdnsState::disableHTTPDNS() {
  auto previous = active_.exchange(nullptr);
  if (previous) {
    if (settings_.closeIdleConnections) settings_.closeIdleConnections();
    closeDNSStateLater(std::move(previous));
    events_.recordEvent("info", kSourceVuvadar, "HTTPDNS disabled");
  }
  return R"({"ok":true})";
}

std::string HttpdnsState::setHTTPDNSConfig(std::string_view text) {
  std::lock_guard lock(configMutex_);
  if (text.empty()) return disableHTTPDNS();
  auto parsed = parseJson(text);
  Error err = parsed ? Error() : parsed.error();
  bool enabled = false;
  int64_t version = 0;
  std::string root;
  const Json* nodes = nullptr;
  if (!err) {
    auto f = JsonFields::of(*parsed);
    if (!f) {
      err = f.error();
    } else {
      err = f->boolean("enabled", enabled);
      if (!err) err = f->integer("version", version);
      if (!err) err = f->string("root", root);
      nodes = f->raw("nodes");  // handed on unread: the resolver-set build judges it
    }
  }
  if (err) {
    const std::string message = "config parse failed: " + err.text();
    events_.recordEvent("error", kSourceVuvadar, message);
    return jsonError(message);
  }
  if (!enabled) return disableHTTPDNS();

  Json set = Json::object();
  set["version"] = version;
  set["root"] = root;
  set["nodes"] = nodes ? *nodes : Json::array();
  const std::string setJson = writeJson(set);

  vostrel::resolverset::BuildOptions options;
  options.Logger = bridgeLogger_;
  options.TransportRegistry = &registry();
  auto built = vostrel::resolverset::BuildResolverSetFromJSON(setJson, options);
  if (!built) {
    events_.recordEvent("error", kSourceVuvadar, "resolver build failed: " + built.error().text());
    return jsonError(built.error().text());
  }
  vostrel::DialerOptions dialerOptions;
  dialerOptions.Timeout = settings_.dialTimeout;
  dialerOptions.Logger = bridgeLogger_;
  auto state = std::make_shared<DnsState>();
  state->resolver = *built;
  state->dialer = vostrel::NewDialer(*built, dialerOptions);
  state->configAt = std::chrono::system_clock::now();
  state->nodeCount = nodes && nodes->is_array() ? static_cast<int64_t>(nodes->size()) : 0;
  state->rootID = root;
  auto previous = active_.exchange(state);
  if (settings_.closeIdleConnections) settings_.closeIdleConnections();
  closeDNSStateLater(std::move(previous));
  events_.recordEvent("info", kSourceVuvadar,
                      formatText("HTTPDNS config applied: %d nodes, root=%s", {state->nodeCount, root}));
  return R"({"ok":true})";
}

std::string HttpdnsState::getHTTPDNSStatus() const {
  auto state = active();
  Json j = Json::object();
  j["enabled"] = state != nullptr;
  if (state) {
    if (state->nodeCount) j["nodeCount"] = state->nodeCount;
    if (!state->rootID.empty()) j["root"] = state->rootID;
    j["configuredAt"] = rfc3339(state->configAt);
  }
  Json events = Json::array();
  for (const auto& e : events_.recentEvents()) events.push_back(toJson(e));
  j["recentEvents"] = std::move(events);
  return writeJson(j);
}

}  // namespace corvel
