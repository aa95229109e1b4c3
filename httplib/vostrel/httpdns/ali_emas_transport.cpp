#include "httplib/vostrel/httpdns/ali_emas_transport.h"

#include <arpa/inet.h>

#include "httplib/common/url.h"
#include "httplib/vostrel/core/once.h"
#include "httplib/vostrel/transport/transport_uri.h"

namespace corvel::vostrel::transport {
namespace {

class aliEMASHTTPDNSResolver final : public Resolver, public Closer {
 public:
  aliEMASHTTPDNSResolver(std::string name, Duration timeout, std::shared_ptr<httpdns::Client> client)
      : name_(std::move(name)), timeout_(timeout), client_(std::move(client)) {}
  ~aliEMASHTTPDNSResolver() override { Close(); }

  std::string Name() const override { return name_; }

  Result<Records> ResolveType(const Context& parent, const std::string& host, RecordType type) override {
    const Context ctx = timeout_ > Duration::zero() ? Context::withTimeout(parent, timeout_) : parent;
    struct Release {
      const Context& c;
      bool owned;
      ~Release() {
        if (owned) c.cancel();
      }
    } release{ctx, timeout_ > Duration::zero()};
    httpdns::ResolveOption family;
    if (type == kTypeA) family = httpdns::WithIPv4Only();
    else if (type == kTypeAAAA) family = httpdns::WithIPv6Only();
    else return errorf("httpdns transport only supports A and AAAA queries, got %s", recordTypeLabel(type));
    auto result = client_->Resolve(ctx, host, {family});
    if (!result) return errorf("query failed: %w", result.error());
    return recordsFromAliEMASResult(&*result, type);
  }

  Error Close() override {
    return close_.run([this] {
      client_->Close();
      return Error();
    });
  }

 private:
  std::string name_;
  Duration timeout_;
  std::shared_ptr<httpdns::Client> client_;
  CloseOnce close_;
};

}  // namespace

bool isLiteralIP(std::string_view text) {
  const std::string s(text);
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

Result<std::string> parseAliEMASForceServiceIP(std::string_view text) {
  const std::string t = httpdns::trimSpace(text);
  if (t.empty()) return std::string();
  const auto refuse = [&] { return errorf("ali-emas-httpdns force-service-ip must be literal ip[:port], got %q", t); };
  if (t.find("://") != std::string::npos) return refuse();
  auto url = Url::parse("//" + t);
  if (!url) return errorf("parse ali-emas-httpdns force-service-ip %q: %w", t, url.error());
  const std::string authority = url->hostPort();
  if (authority.empty() || url->hasUserInfo() || !url->path().empty() || url->hasQuery() || url->hasFragment())
    return refuse();
  if (url->host().empty() || !isLiteralIP(url->host())) return refuse();
  return t;
}

Result<aliEMASHTTPDNSURIConfig> decodeAliEMASHTTPDNSURI(const std::string& uri) {
  aliEMASHTTPDNSURIConfig c;
  std::string dataMode;
  TransportURIField modeField{"DataMode", "fragment=data-mode,default=plain", [&](const std::string& text) {
                                auto m = httpdns::parseResolveDataMode(text);
                                if (!m) return m.error();
                                c.DataMode = *m;
                                return Error();
                              }};
  if (Error e = unmarshalTransportURI(
          uri, "ali-emas-httpdns",
          {textField("AccountID", "host,required", c.AccountID),
           durationField("Timeout", "fragment=timeout,default=2s", c.Timeout),
           textField("SecretKey", "fragment=sign-key,required", c.SecretKey),
           protocolField("Protocol", "fragment=protocol,default=https", c.Protocol), modeField,
           textField("DataSecretKey", "fragment=data-key", c.DataSecretKey),
           textField("ForceServiceIP", "fragment=force-service-ip", c.ForceServiceIP),
           textField("SNI", "fragment=sni", c.SNI), listField("BootstrapIPs", "fragment=bootstrap", c.BootstrapIPs),
           intField("MaxRetries", "fragment=max-retries,default=0", c.MaxRetries),
           boolField("EnableMetrics", "fragment=enable-metrics,default=false", c.EnableMetrics)}))
    return e;
  return c;
}

Result<httpdns::Config> buildAliEMASHTTPDNSSDKConfig(const aliEMASHTTPDNSURIConfig& o, const AliEMASSettings& settings) {
  auto forced = parseAliEMASForceServiceIP(o.ForceServiceIP);
  if (!forced) return forced.error();
  httpdns::Config c;
  c.AccountID = o.AccountID;
  c.SecretKey = o.SecretKey;
  c.DataMode = o.DataMode;
  c.DataSecretKey = o.DataSecretKey;
  c.ForceServiceIP = *forced;
  c.BootstrapIPs = o.BootstrapIPs.empty() ? settings.bootstrapIPs : o.BootstrapIPs;
  c.BootstrapDomain = settings.bootstrapDomain;
  c.AdditionalServiceIPs = settings.additionalServiceIPs;
  c.Timeout = o.Timeout;
  c.MaxRetries = o.MaxRetries;
  c.EnableHTTPS = httpdns::toLower(o.Protocol) != "http";
  c.EnableMetrics = o.EnableMetrics;
  c.HTTPSSNIHost = o.SNI.empty() ? settings.sniHost : o.SNI;
  c.SignatureExpireTime = std::chrono::seconds(30);
  c.EnableMemoryCache = c.AllowExpiredCache = c.EnablePersistentCache = false;
  c.CacheExpireThreshold = Duration::zero();
  c.TrustStore = settings.trustStore;
  c.TimeSource = settings.clock;
  return c;
}

Result<Records> recordsFromAliEMASResult(const httpdns::ResolveResult* result, RecordType type) {
  if (!result) return Error::make("empty resolve result");
  const std::vector<std::string>* list = nullptr;
  if (type == kTypeA) list = &result->IPv4;
  else if (type == kTypeAAAA) list = &result->IPv6;
  else return errorf("httpdns transport only supports A and AAAA queries, got %s", recordTypeLabel(type));
  const auto ttl = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(result->TTL).count());
  Records out;
  for (const auto& ip : *list) {
    auto canonical = httpdns::canonicalIP(ip);
    out.push_back(Record{type, canonical ? *canonical : ip, ttl});
  }
  if (out.empty()) return Error::make("no records found");
  return out;
}

Result<ResolverPtr> NewAliEMASHTTPDNSTransportResolver(const std::string& uri, const AliEMASSettings& settings) {
  auto options = decodeAliEMASHTTPDNSURI(uri);
  if (!options) return options.error();
  auto config = buildAliEMASHTTPDNSSDKConfig(*options, settings);
  if (!config) return config.error();
  auto client = httpdns::NewClient(std::move(*config));
  if (!client) return client.error();
  // The name is the URI without its options, so no key ever reaches a log line.
  return ResolverPtr(std::make_shared<aliEMASHTTPDNSResolver>(uri.substr(0, uri.find('#')), options->Timeout, *client));
}

void registerAliEMASHTTPDNSTransport(TransportResolverRegistry& registry, AliEMASSettings settings) {
  registry.Register("ali-emas-httpdns", [settings = std::move(settings)](const std::string& uri) {
    return NewAliEMASHTTPDNSTransportResolver(uri, settings);
  });
}

}  // namespace corvel::vostrel::transport
