#include "httplib/vostrel/transport/qc_httpdns.h"

#include <cctype>
#include <climits>

#include "httplib/common/url.h"

namespace corvel::vostrel::transport {
namespace {

std::string trimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

uint32_t parseTTL(const std::string& text) {
  if (text.empty() || text.size() > 10) return 0;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v > UINT32_MAX ? 0 : static_cast<uint32_t>(v);
}

}  // namespace

Result<std::string> qcHTTPDNSQueryType(RecordType type) {
  if (type == kTypeA) return std::string("a");
  if (type == kTypeAAAA) return std::string("aaaa");
  return errorf("httpdns transport only supports A and AAAA queries, got %s", recordTypeLabel(type));
}

Result<Records> parseTencentHTTPDNSResponse(std::string_view text, RecordType type) {
  std::string t = trimSpace(text);
  if (t.empty() || t == "0") return Error::make("no records found");
  t = t.substr(0, t.find('|'));
  std::string addresses = t;
  uint32_t ttl = 0;
  if (const size_t comma = t.rfind(','); comma != std::string::npos) {
    ttl = parseTTL(trimSpace(t.substr(comma + 1)));
    addresses = t.substr(0, comma);
  }
  addresses = trimSpace(addresses);
  if (addresses.empty() || addresses == "0") return Error::make("no records found");
  Records out;
  size_t start = 0;
  for (;;) {
    const size_t semi = addresses.find(';', start);
    std::string piece = trimSpace(addresses.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    if (!piece.empty()) out.push_back(Record{type, std::move(piece), ttl});
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  if (out.empty()) return Error::make("no records found");
  return out;
}

Result<ResolverPtr> NewQCHTTPDNSTransportResolver(const std::string& uri, TransportEnvPtr env) {
  std::string host, port, path, rawQuery, protocol, serverName, id, key;
  Duration timeout{};
  bool insecure = false;
  if (Error e = unmarshalTransportURI(
          uri, "qc-httpdns",
          {textField("Host", "host,required", host), textField("Port", "port", port),
           textField("Path", "path,default=/d", path), textField("RawQuery", "rawquery", rawQuery),
           protocolField("Protocol", "fragment=protocol,default=http", protocol),
           durationField("Timeout", "fragment=timeout,default=2s", timeout),
           textField("ServerName", "fragment=servername", serverName),
           boolField("InsecureSkipVerify", "fragment=insecure-skip-verify,default=false", insecure),
           textField("AuthID", "fragment=id,required", id), textField("Key", "fragment=key,required", key)}))
    return e;
  if (key.size() != 8) return Error::make("qc-httpdns key must be exactly 8 bytes for DES");
  auto endpoint = buildHTTPEndpoint(protocol, host, port, path, rawQuery);
  if (!endpoint) return endpoint.error();
  auto client = newStaticHTTPClient(*endpoint, insecure, serverName, env);
  if (!client) return client.error();
  auto des = DesEcb::create();
  if (!des) return des.error();
  std::shared_ptr<qcHTTPDNSResolver> r(new qcHTTPDNSResolver());
  r->httpResolver_ =
      std::make_unique<staticHTTPTransportResolver>(displayTransportURI(uri), timeout, env, std::move(*client));
  r->endpoint_ = *endpoint;
  r->authID_ = id;
  r->key_ = key;
  r->des_ = *des;
  return ResolverPtr(r);
}

Result<Records> qcHTTPDNSResolver::ResolveType(const Context& ctx, const std::string& host, RecordType type) {
  auto qtype = qcHTTPDNSQueryType(type);
  if (!qtype) return qtype.error();
  auto dn = tencentDESEncryptHex(*des_, host, key_);
  if (!dn) return errorf("encrypt host: %w", dn.error());
  auto url = Url::parse(endpoint_);
  if (!url) return errorf("parse endpoint: %w", url.error());
  std::vector<std::pair<std::string, std::string>> params;
  if (auto own = parseFormQuery(url->rawQuery())) params = std::move(*own);
  auto setParam = [&params](const std::string& k, const std::string& v) {
    std::erase_if(params, [&k](const auto& p) { return p.first == k; });
    params.emplace_back(k, v);
  };
  setParam("dn", *dn);
  setParam("id", authID_);
  setParam("ttl", "1");
  setParam("alg", "des");
  if (type == kTypeAAAA) setParam("type", "aaaa");
  std::string base = endpoint_.substr(0, endpoint_.find('?'));
  auto body = httpResolver_->doRequest(ctx, base + "?" + encodeFormQuery(std::move(params)));
  if (!body) return body.error();
  auto plain = tencentDESDecryptHex(*des_, trimSpace(*body), key_);
  if (!plain) return errorf("decrypt response: %w", plain.error());
  return parseTencentHTTPDNSResponse(*plain, type);
}

}  // namespace corvel::vostrel::transport
