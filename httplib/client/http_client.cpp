#include "httplib/client/http_client.h"

#include "httplib/common/json.h"

namespace corvel {
namespace {

struct HttpRequest {
  std::string id, method, url, proxyUrl, body;
  std::vector<std::pair<std::string, std::string>> headers;
  int64_t timeout = 0;
  bool skipVerify = false;
};

Result<HttpRequest> parseHttpRequest(std::string_view text) {
  auto json = parseJson(text);
  if (!json) return json.error();
  auto f = JsonFields::of(*json);
  if (!f) return f.error();
  HttpRequest r;
  for (Error e : {f->string("id", r.id), f->string("method", r.method), f->string("url", r.url),
                  f->string("proxyUrl", r.proxyUrl), f->stringMap("headers", r.headers), f->string("body", r.body),
                  f->integer("timeout", r.timeout), f->boolean("skipVerify", r.skipVerify)})
    if (e) return e;
  return r;
}

// A body held in memory, up to the limit.
class BodyCollector : public ResponseHandler {
 public:
  explicit BodyCollector(size_t limit) : limit_(limit) {}
  Result<Decision> onHeaders(long, const ResponseHeaders&) override { return Decision::readBody; }
  Error onBody(const char* data, size_t n) override {
    if (n > limit_ - body.size()) return Error::make("response body too large");
    body.append(data, n);
    return {};
  }
  std::string body;

 private:
  size_t limit_;
};

}  // namespace

Json responseHeadersJson(const ResponseHeaders& headers) {
  Json j = Json::object();
  for (auto& [name, value] : joinHeaderValues(headers)) j[name] = value;
  return j;
}

void writeResponseHeaders(JsonWriter& w, const ResponseHeaders& headers) {
  w.beginObject();
  std::string joined;
  for (const auto& [name, values] : headers) {
    if (values.empty()) continue;
    w.key(name);
    if (values.size() == 1) {
      w.string(values.front());
      continue;
    }
    joined.clear();
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) joined += ", ";
      joined += values[i];
    }
    w.string(joined);
  }
  w.endObject();
}

std::string errorResponse(const std::string& id, const std::string& message) {
  std::string out;
  JsonWriter w(out);
  w.beginObject();
  w.key("id").string(id);
  w.key("statusCode").integer(-1);
  w.key("headers").null();
  w.key("body").string("");
  w.key("error").string(message);
  w.endObject();
  return out;
}

HttpClient::HttpClient(std::shared_ptr<const TransportConfig> config)
    : config_(config), secure_(true, config), insecure_(false, config) {}

std::string HttpClient::generateRequestID() { return std::to_string(++counter_); }

void HttpClient::setProxy(std::string_view text) {
  {
    std::unique_lock lock(proxyMutex_);
    if (text.empty()) {
      proxy_.reset();
    } else {
      auto url = Url::parse(text);
      if (!url) return;
      proxy_ = std::move(*url);
    }
  }
  closeIdleConnections();
}

std::optional<Url> HttpClient::dynamicProxy() const {
  std::shared_lock lock(proxyMutex_);
  return proxy_;
}

void HttpClient::closeIdleConnections() {
  secure_.closeIdleConnections();
  insecure_.closeIdleConnections();
}

Duration HttpClient::timeLimit(int64_t timeoutSeconds) const {
  if (timeoutSeconds < 1) return config_->limits.defaultTimeout;
  constexpr int64_t kMaxSeconds = int64_t{10} * 365 * 24 * 3600;  // far beyond any exchange
  return std::chrono::seconds(std::min(timeoutSeconds, kMaxSeconds));
}

Result<ExchangeRoute> HttpClient::routeFor(bool skipVerify, const std::string& proxyUrl) {
  Transport& transport = skipVerify ? insecure_ : secure_;
  ExchangeRoute route;
  route.transport = &transport;
  route.resolver = resolverSource_;
  if (proxyUrl.empty()) {
    route.pool = transport.pool();
    route.proxy = [this] { return dynamicProxy(); };
    return route;
  }
  auto url = Url::parse(proxyUrl);
  if (!url) return url.error();
  // A private copy with this proxy: it shares no connection with the shared pools.
  route.pool = transport.privatePool();
  route.proxy = [p = std::move(*url)] { return std::optional<Url>(p); };
  return route;
}

std::string HttpClient::doRequest(std::string_view text) {
  auto parsed = parseHttpRequest(text);
  if (!parsed) return errorResponse("", "解析请求参数失败: " + parsed.error().text());
  HttpRequest& req = *parsed;
  if (req.id.empty()) req.id = generateRequestID();

  const Context ctx = Context::withTimeout(Context::background(), timeLimit(req.timeout));
  const auto registration = pending_.track(req.id, ctx);

  auto route = routeFor(req.skipVerify, req.proxyUrl);
  if (!route) return errorResponse(req.id, "代理地址无效: " + route.error().text());

  ExchangePlan plan;
  plan.method = req.method.empty() ? "GET" : req.method;
  if (!isToken(plan.method)) return errorResponse(req.id, "创建请求失败: invalid method " + quote(plan.method));
  auto url = Url::parse(req.url);
  if (!url) return errorResponse(req.id, "创建请求失败: " + url.error().text());
  plan.url = std::move(*url);
  plan.body = std::move(req.body);
  for (auto& [name, value] : req.headers) plan.headers[canonicalHeaderKey(name)] = std::move(value);

  BodyCollector body(config_->limits.maxBodyBytes);
  ExchangeOutcome outcome;
  try {
    outcome = runExchange(std::move(plan), *route, body, ctx);
  } catch (const std::exception& e) {  // nothing may cross the C interface
    return errorResponse(req.id, std::string("请求失败: ") + e.what());
  }
  using Phase = ExchangeOutcome::Phase;
  switch (outcome.phase) {
    case Phase::beforeHeaders:
      if (outcome.error.is(canceledError())) return errorResponse(req.id, "请求已取消");
      if (outcome.error.is(deadlineExceededError())) return errorResponse(req.id, "请求超时");
      return errorResponse(req.id, "请求失败: " + outcome.error.text());
    case Phase::handler:
    case Phase::body:
    case Phase::stopped:
      return errorResponse(req.id, "读取响应失败: " + outcome.error.text());
    case Phase::complete:
      break;
  }
  std::string out;
  out.reserve(body.body.size() + 256);
  JsonWriter w(out);
  w.beginObject();
  w.key("id").string(req.id);
  w.key("statusCode").integer(outcome.status);
  w.key("headers");
  writeResponseHeaders(w, outcome.headers);
  w.key("body").string(body.body);
  w.endObject();
  return out;
}

}  // namespace corvel
