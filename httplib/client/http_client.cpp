#include "httplib/client/http_client.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "httplib/common/json.h"
#include "httplib/vostrel/core/background.h"

namespace corvel {
namespace {

// A record's headers: names in the order they first come, each with its last
// value, as the document reader keeps them.
bool readPlainHeaders(JsonObjectScanner& in, std::vector<std::pair<std::string, std::string>>& headers) {
  headers.clear();
  if (in.null()) return true;
  if (!in.beginObject()) return false;
  std::string name, value;
  while (in.next(name)) {
    if (!in.stringOrNull(value)) return false;
    auto same = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; });
    if (same != headers.end()) same->second = std::move(value);
    else headers.emplace_back(std::move(name), std::move(value));
  }
  return !in.failed();
}

// The usual record, read in one pass: the object of the known members, each of
// its type or null, read exactly as the document reader reads them. False for
// anything else (a fault, an unknown member, a value of another type), which the
// document reader then reads.
bool readPlainRecord(std::string_view text, HttpRequestRecord& r) {
  JsonObjectScanner in(text);
  if (!in.open()) return false;
  // A repeated member counts with its last value; null leaves a field as it
  // was before the record.
  std::string key;
  while (in.next(key)) {
    bool ok = false;
    if (key == "url") ok = in.stringOrNull(r.url);
    else if (key == "method") ok = in.stringOrNull(r.method);
    else if (key == "id") ok = in.stringOrNull(r.id);
    else if (key == "body") ok = in.stringOrNull(r.body);
    else if (key == "proxyUrl") ok = in.stringOrNull(r.proxyUrl);
    else if (key == "timeout") ok = in.null() ? (r.timeout = 0, true) : in.integer(r.timeout);
    else if (key == "skipVerify") ok = in.null() ? (r.skipVerify = false, true) : in.boolean(r.skipVerify);
    else if (key == "headers") ok = readPlainHeaders(in, r.headers);
    if (!ok) return false;
  }
  return in.done();
}

}  // namespace

Result<HttpRequestRecord> readHttpRequestRecordGeneral(std::string_view text) {
  auto json = parseJson(text);
  if (!json) return json.error();
  auto f = JsonFields::of(*json);
  if (!f) return f.error();
  HttpRequestRecord r;
  for (Error e : {f->string("id", r.id), f->string("method", r.method), f->string("url", r.url),
                  f->string("proxyUrl", r.proxyUrl), f->stringMap("headers", r.headers), f->string("body", r.body),
                  f->integer("timeout", r.timeout), f->boolean("skipVerify", r.skipVerify)})
    if (e) return e;
  return r;
}

Error readHttpRequestRecord(std::string_view text, HttpRequestRecord& out) {
  if (readPlainRecord(text, out)) return {};
  auto general = readHttpRequestRecordGeneral(text);
  if (!general) return general.error();
  out = std::move(*general);
  return {};
}

namespace {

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
  // Usually no name or value needs an escape (joined values add only ", "): one
  // look at all of them, and each goes out as it is.
  if (needsNoEscape(headers.allText()))
    headers.forEachJoined([&w](std::string_view name, std::string_view value) { w.plainMember(name, value); });
  else
    headers.forEachJoined([&w](std::string_view name, std::string_view value) { w.key(name).string(value); });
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

void HttpClient::stopPools() {
  secure_.pool()->stop();
  insecure_.pool()->stop();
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
  route.onConnect = connectObserver_;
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

// A parsed request on its way: registered, routed and planned, or already answered.
struct HttpClient::PreparedRequest {
  std::string id;
  std::optional<std::string> answer;  // set: the request ends with this text
  bool ownProxy = false;               // a private pool serves this request alone
  Context ctx = Context::background();
  std::optional<PendingRequests::Registration> registration;
  ExchangeRoute route;
  ExchangePlan plan;
};

HttpClient::PreparedRequest HttpClient::prepareRequest(std::string_view text) {
  PreparedRequest p;
  HttpRequestRecord req;
  if (Error e = readHttpRequestRecord(text, req)) {
    p.answer = errorResponse("", "解析请求参数失败: " + e.text());
    return p;
  }
  if (req.id.empty()) req.id = generateRequestID();
  p.id = req.id;

  p.ctx = Context::withTimeout(Context::background(), timeLimit(req.timeout));
  p.registration.emplace(pending_.track(req.id, p.ctx));

  auto route = routeFor(req.skipVerify, req.proxyUrl);
  if (!route) {
    p.answer = errorResponse(req.id, "代理地址无效: " + route.error().text());
    return p;
  }
  p.route = std::move(*route);
  p.ownProxy = !req.proxyUrl.empty();
  ExchangePlan& plan = p.plan;
  if (req.method.empty()) plan.method = "GET";
  else plan.method = std::move(req.method);
  if (!isToken(plan.method)) {
    p.answer = errorResponse(req.id, "创建请求失败: invalid method " + quote(plan.method));
    return p;
  }
  if (Error e = Url::parseInto(req.url, plan.url)) {
    p.answer = errorResponse(req.id, "创建请求失败: " + e.text());
    return p;
  }
  plan.body = std::move(req.body);
  for (auto& [name, value] : req.headers) plan.headers[canonicalHeaderKey(name)] = std::move(value);
  return p;
}

namespace {

std::string responseText(const std::string& id, const ExchangeOutcome& outcome, const std::string& body) {
  using Phase = ExchangeOutcome::Phase;
  switch (outcome.phase) {
    case Phase::beforeHeaders:
      if (outcome.error.is(canceledError())) return errorResponse(id, "请求已取消");
      if (outcome.error.is(deadlineExceededError())) return errorResponse(id, "请求超时");
      return errorResponse(id, "请求失败: " + outcome.error.text());
    case Phase::handler:
    case Phase::body:
    case Phase::stopped:
      return errorResponse(id, "读取响应失败: " + outcome.error.text());
    case Phase::complete:
      break;
  }
  std::string out;
  out.reserve(body.size() + 256);
  JsonWriter w(out);
  w.beginObject();
  w.plainKey("id").string(id);
  w.plainKey("statusCode").integer(outcome.status);
  w.plainKey("headers");
  writeResponseHeaders(w, outcome.headers);
  w.plainKey("body").string(body);
  w.endObject();
  return out;
}

// A connection pool must not lose its last reference on its own thread, where an
// asynchronous request ends: the requests' references go on the background pool,
// gathered so that a burst of answers costs one task there.
void releaseOffLoop(std::shared_ptr<CurlLoop> loop) {
  struct Pending {
    std::mutex m;
    std::vector<std::shared_ptr<CurlLoop>> loops;  // guarded by m
  };
  // Never destroyed: the pool's threads may use it while the process exits.
  static Pending* const pending = new Pending();
  {
    std::lock_guard lock(pending->m);
    pending->loops.push_back(std::move(loop));
    if (pending->loops.size() > 1) return;  // a task is on its way
  }
  vostrel::spawnBackground([] {
    std::vector<std::shared_ptr<CurlLoop>> batch;
    std::lock_guard lock(pending->m);
    batch.swap(pending->loops);
  });
}

}  // namespace

std::string HttpClient::doRequest(std::string_view text) {
  PreparedRequest p = prepareRequest(text);
  if (p.answer) return std::move(*p.answer);
  BodyCollector body(config_->limits.maxBodyBytes);
  ExchangeOutcome outcome;
  try {
    outcome = runExchange(std::move(p.plan), std::move(p.route), body, p.ctx);
  } catch (const std::exception& e) {  // nothing may cross the C interface
    return errorResponse(p.id, std::string("请求失败: ") + e.what());
  }
  return responseText(p.id, outcome, body.body);
}

// One request of doRequestAsync(): its hops' lookups run on the background pool,
// their transfers on the route's connection pool, and the answer goes out from
// the thread that ended it. Each step starts the next, so no two run at once.
class HttpClient::AsyncExchange : public std::enable_shared_from_this<AsyncExchange> {
 public:
  AsyncExchange(PreparedRequest p, size_t bodyLimit, std::function<void(std::string)> done)
      : id_(std::move(p.id)),
        registration_(std::move(p.registration)),
        body_(bodyLimit),
        run_(std::move(p.plan), std::move(p.route), body_, p.ctx),
        done_(std::move(done)) {}

  // The first step runs on the caller's thread; an answer reached there goes out
  // from the background pool instead.
  void begin() { nextHop(); }

 private:
  void nextHop() {
    try {
      if (auto o = run_.prepareHop()) return end(*o);
      if (!run_.needsLookup()) return transfer();
      // The lookup may wait on the network: never on a connection pool's thread.
      vostrel::spawnBackground([self = shared_from_this()] {
        try {
          if (auto o = self->run_.resolveHop()) return self->end(*o);
          self->transfer();
        } catch (const std::exception& e) {
          self->fail(e);
        }
      });
    } catch (const std::exception& e) {
      fail(e);
    }
  }

  void transfer() {
    run_.pool()->start(run_.easy(), run_.context(), [self = shared_from_this()](CURLcode code) {
      try {
        if (auto o = self->run_.finishHop(code)) return self->end(*o);
        self->nextHop();
      } catch (const std::exception& e) {
        self->fail(e);
      }
    });
  }

  void fail(const std::exception& e) { deliver(errorResponse(id_, std::string("请求失败: ") + e.what())); }
  void end(const ExchangeOutcome& outcome) { deliver(responseText(id_, outcome, body_.body)); }

  void deliver(std::string answer) {
    if (std::this_thread::get_id() == caller_) {
      vostrel::spawnBackground(
          [self = shared_from_this(), answer = std::move(answer)]() mutable { self->deliver(std::move(answer)); });
      return;
    }
    // The request is no longer pending once its answer is on its way.
    registration_.reset();
    std::shared_ptr<CurlLoop> loop = run_.release();
    auto done = std::move(done_);
    if (done) done(std::move(answer));
    if (loop) releaseOffLoop(std::move(loop));
  }

  std::string id_;
  std::optional<PendingRequests::Registration> registration_;
  BodyCollector body_;
  ExchangeRun run_;
  std::function<void(std::string)> done_;
  const std::thread::id caller_ = std::this_thread::get_id();
};

void HttpClient::doRequestAsync(std::string_view text, std::function<void(std::string)> done) {
  PreparedRequest p = prepareRequest(text);
  if (p.answer) {
    // Never on the caller's thread.
    vostrel::spawnBackground([answer = std::move(*p.answer), done = std::move(done)]() mutable {
      done(std::move(answer));
    });
    return;
  }
  if (p.ownProxy) {
    // A private pool serves this request alone and has no thread to spare: the
    // exchange runs on a thread of the background pool, driving it as a caller.
    vostrel::spawnBackground([this, p = std::make_shared<PreparedRequest>(std::move(p)), done = std::move(done)] {
      BodyCollector body(config_->limits.maxBodyBytes);
      std::string answer;
      try {
        ExchangeOutcome outcome = runExchange(std::move(p->plan), std::move(p->route), body, p->ctx);
        answer = responseText(p->id, outcome, body.body);
      } catch (const std::exception& e) {
        answer = errorResponse(p->id, std::string("请求失败: ") + e.what());
      }
      p->registration.reset();
      done(std::move(answer));
    });
    return;
  }
  auto exchange = std::make_shared<AsyncExchange>(std::move(p), config_->limits.maxBodyBytes, std::move(done));
  exchange->begin();
}

}  // namespace corvel
