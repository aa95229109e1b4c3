#include "httplib/vostrel/transport/https_transport.h"

#include "httplib/vostrel/transport/dns_message.h"
#include "httplib/vostrel/transport/dns_transport.h"

namespace corvel::vostrel::transport {
namespace {

std::string escapePath(const std::string& path) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || std::string_view("-._~/!$&'()*+,;=:@").find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string trimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

Result<std::string> buildHTTPEndpoint(const std::string& scheme, const std::string& host, const std::string& port,
                                      const std::string& path, const std::string& rawQuery) {
  if (host.empty()) return Error::make("transport endpoint is missing a host");
  std::string url = scheme + "://" + joinHostPort(host, port);
  if (!path.empty()) url += escapePath(path.front() == '/' ? path : "/" + path);
  if (!rawQuery.empty()) url += "?" + rawQuery;
  return url;
}

Result<std::unique_ptr<HttpClient>> newStaticHTTPClient(const std::string& endpoint, bool insecureSkipVerify,
                                                        const std::string& serverName, const TransportEnvPtr& env) {
  auto url = Url::parse(endpoint);
  if (!url) return errorf("parse endpoint: %w", url.error());
  return std::make_unique<HttpClient>(env->runtime, env->trustStore, insecureSkipVerify,
                                      url->scheme() == "https" ? serverName : std::string());
}

Result<ResolverPtr> NewHTTPSTransportResolver(const std::string& uri, TransportEnvPtr env) {
  std::string host, port, path, rawQuery, serverName;
  Duration timeout{};
  bool insecure = false;
  if (Error e = unmarshalTransportURI(uri, "https",
                                      {textField("Host", "host,required", host), textField("Port", "port", port),
                                       textField("Path", "path,default=/dns-query", path),
                                       textField("RawQuery", "rawquery", rawQuery),
                                       durationField("Timeout", "fragment=timeout,default=2s", timeout),
                                       textField("ServerName", "fragment=servername", serverName),
                                       boolField("InsecureSkipVerify", "fragment=insecure-skip-verify,default=false",
                                                 insecure)}))
    return e;
  auto endpoint = buildHTTPEndpoint("https", host, port, path, rawQuery);
  if (!endpoint) return endpoint.error();
  auto url = Url::parse(*endpoint);
  if (!url) return errorf("parse endpoint: %w", url.error());
  std::shared_ptr<httpsTransportResolver> r(new httpsTransportResolver());
  r->env_ = env;
  r->runtime_ = env->runtime;
  r->name_ = displayTransportURI(uri);
  r->endpoint_ = *endpoint;
  r->url_ = *url;
  r->serverName_ = serverName;
  r->timeout_ = timeout;
  r->client_ = std::make_unique<HttpClient>(env->runtime, env->trustStore, insecure, serverName);
  return ResolverPtr(r);
}

Result<Records> httpsTransportResolver::ResolveType(const Context& ctx, const std::string& host, RecordType type) {
  auto query = buildDNSQuery(host, type);
  if (!query) return errorf("pack DNS request: %w", query.error());
  const std::string body(query->wire.begin(), query->wire.end());
  BoundedContext bounded(ctx, timeout_, env_->hardCeiling);
  auto resp = runtime_->run<HttpResponse>(bounded.context(), [this, &body](QueryScope& scope) {
    return client_->roundTrip(scope, url_, "POST",
                              {{"Content-Type", "application/dns-message"}, {"Accept", "application/dns-message"}},
                              body, false);
  });
  if (!resp) return errorf("query failed: %w", resp.error());
  if (resp->status != 200) return errorf("doh server returned status %d", resp->status);
  if (resp->bodyError) return errorf("read DoH response: %w", resp->bodyError);
  auto pkt = unpackDNSMessage(reinterpret_cast<const uint8_t*>(resp->body.data()), resp->body.size());
  if (!pkt) return errorf("unpack DoH response: %w", pkt.error());
  return recordsFromDNSMsg(pkt->get());
}

Error httpsTransportResolver::Close() {
  close_.run([this] {
    client_->CloseIdleConnections();
    return Error();
  });
  return Error();
}

staticHTTPTransportResolver::staticHTTPTransportResolver(std::string name, Duration timeout, TransportEnvPtr env,
                                                         std::unique_ptr<HttpClient> client)
    : name_(std::move(name)), timeout_(timeout), env_(env), runtime_(env->runtime), client_(std::move(client)) {}

staticHTTPTransportResolver::~staticHTTPTransportResolver() = default;

Result<HttpResponse> staticHTTPTransportResolver::get(const Context& ctx, const std::string& urlText) {
  auto url = Url::parse(urlText);
  if (!url) return errorf("create request: %w", url.error());
  BoundedContext bounded(ctx, timeout_, env_->hardCeiling);
  const Url u = *url;
  auto resp = runtime_->run<HttpResponse>(bounded.context(), [this, &u](QueryScope& scope) {
    return client_->roundTrip(scope, u, "GET", {}, std::string(), true);
  });
  if (!resp) return errorf("query failed: %w", resp.error());
  if (resp->bodyError) return errorf("read response: %w", resp->bodyError);
  return resp;
}

Result<std::string> staticHTTPTransportResolver::doRequest(const Context& ctx, const std::string& url) {
  auto resp = get(ctx, url);
  if (!resp) return resp.error();
  if (resp->status != 200) return errorf("httpdns server returned status %d: %s", resp->status, trimSpace(resp->body));
  return std::move(resp->body);
}

Error staticHTTPTransportResolver::Close() {
  close_.run([this] {
    client_->CloseIdleConnections();
    return Error();
  });
  return Error();
}

}  // namespace corvel::vostrel::transport
