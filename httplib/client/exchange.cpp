#include "httplib/client/exchange.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>

#include <array>
#include <cstring>

namespace corvel {
namespace {

#ifndef CORVEL_VERSION
#define CORVEL_VERSION "0"
#endif
constexpr const char* kDefaultUserAgent = "Corvel/" CORVEL_VERSION;
constexpr const char* kDefaultUserAgentLine = "User-Agent: Corvel/" CORVEL_VERSION;
// A redirect's own body is read this far so the connection can be kept, no further.
constexpr size_t kRedirectBodySlurp = 2048;

struct SList {
  curl_slist* list = nullptr;
  ~SList() { clear(); }
  void clear() {
    curl_slist_free_all(list);
    list = nullptr;
  }
  void add(const char* line) { list = curl_slist_append(list, line); }
  void add(const std::string& line) { add(line.c_str()); }
};

// The per-transfer options a hop set beyond those every hop sets, so that only
// they are put back when it ends.
enum SetOption : unsigned {
  kSetProxy = 1,
  kSetMethod = 2,
  kSetBody = 4,
  kSetAgent = 8,
  kSetNoDecoding = 16,
  kSetResolve = 32,
};

struct Hop {
  ResponseHandler* handler = nullptr;
  unsigned set = 0;  // SetOption bits
  bool gzipAsked = false;
  long status = 0;
  ResponseHeaders headers;
  bool headersDone = false;
  bool redirect = false;
  size_t redirectBody = 0;
  bool redirectCut = false;
  bool stopped = false;
  Error handlerError;
  Error bodyError;
  char errbuf[CURL_ERROR_SIZE] = {};

  // Ready for the next hop, without a fresh copy of the whole state (libcurl
  // empties the error buffer when a transfer starts).
  void reset(ResponseHandler* h) {
    handler = h;
    set = 0;
    gzipAsked = false;
    status = 0;
    headers.clear();
    headersDone = redirect = redirectCut = stopped = false;
    redirectBody = 0;
    handlerError = Error();
    bodyError = Error();
    errbuf[0] = '\0';
  }
};

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t n = size * count;
  if (hop.headersDone) return n;  // trailers
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    hop.headers.clear();
    hop.status = 0;
    const size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        hop.status = hop.status * 10 + (line[i] - '0');
    }
    return n;
  }
  if (line.empty()) {
    if (hop.status >= 100 && hop.status < 200 && hop.status != 101) return n;  // interim answer
    hop.headersDone = true;
    if (isRedirect(hop.status) && hop.headers.first("Location")) {
      hop.redirect = true;
      return n;
    }
    if (hop.gzipAsked) {
      const auto encoding = hop.headers.first("Content-Encoding");
      if (encoding && hop.headers.count("Content-Encoding") == 1 && equalsIgnoreCase(*encoding, "gzip")) {
        hop.headers.erase("Content-Encoding");
        hop.headers.erase("Content-Length");
      }
    }
    auto decision = hop.handler->onHeaders(hop.status, hop.headers);
    if (!decision) {
      hop.handlerError = decision.error();
      return 0;
    }
    if (*decision == ResponseHandler::Decision::stop) {
      hop.stopped = true;
      return 0;
    }
    return n;
  }
  if ((line[0] == ' ' || line[0] == '\t') && hop.headers.continueLast(trimSpace(line))) return n;  // folded line
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  hop.headers.add(line.substr(0, colon), trimSpace(line.substr(colon + 1)));
  return n;
}

size_t onBodyData(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t n = size * count;
  if (hop.redirect) {
    hop.redirectBody += n;
    if (hop.redirectBody > kRedirectBodySlurp) {
      hop.redirectCut = true;
      return 0;
    }
    return n;
  }
  if (!hop.headersDone) return n;
  if (Error e = hop.handler->onBody(data, n)) {
    hop.bodyError = e;
    return 0;
  }
  return n;
}

CURLcode installRoots(CURL*, void* sslctx, void* user) {
  const auto* roots = static_cast<const TrustRoots*>(user);
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslctx), roots->store());
  return CURLE_OK;
}

bool isIpLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool sameHost(const std::string& host, int port, const Url& u) {
  return equalsIgnoreCase(host, u.host()) && port == u.effectivePort();
}

long ms(Duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

// The options every transfer of a transport shares. A handle keeps them between
// transfers (it is tagged with its transport), so they are set once per handle.
void applyTransportOptions(CURL* h, const Transport& transport) {
  void* tag = nullptr;
  curl_easy_getinfo(h, CURLINFO_PRIVATE, &tag);
  if (tag == &transport) return;
  const TransportConfig& config = transport.config();
  const ClientLimits& limits = config.limits;
  const bool verify = transport.verify();
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  constexpr long kTlsVersions = static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, kTlsVersions);
  curl_easy_setopt(h, CURLOPT_PROXY_SSLVERSION, kTlsVersions);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, verify ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, verify ? 2L : 0L);
  // Only the built-in roots: no CA file or directory of the system, whatever the
  // environment says; the store is put into every TLS context libcurl makes.
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, installRoots);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<TrustRoots*>(config.roots.get()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, ms(limits.keepAliveInterval) / 1000);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, ms(limits.keepAliveInterval) / 1000);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms(limits.connectTimeout));
  curl_easy_setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS, ms(limits.expectContinueTimeout));
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, ms(limits.idleLifetime) / 1000);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // gzip is decoded unless a hop turns decoding off; the line that asks for it
  // goes into the header list (a hop that does not ask puts in one that keeps
  // libcurl's own out).
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  // Direct, and never a proxy from the environment, unless a hop sets one.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBodyData);
  curl_easy_setopt(h, CURLOPT_PRIVATE, const_cast<Transport*>(&transport));
}

// Puts every option prepare() set for one transfer back to libcurl's default,
// so the handle can serve the next transfer without a full reset and points at
// nothing of the transfer that ended. `set`: the hop's SetOption bits. (The URL
// and PIPEWAIT are set by every hop.)
void clearTransferOptions(CURL* h, unsigned set) {
  curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  if (set & kSetProxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, nullptr);
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, nullptr);
    curl_easy_setopt(h, CURLOPT_PROXYPORT, 0L);
    curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  }
  if (set & kSetMethod) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
  if (set & kSetBody) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
  }
  // A plain GET again: no body, NOBODY off.
  if (set & (kSetMethod | kSetBody)) curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  if (set & kSetAgent) curl_easy_setopt(h, CURLOPT_USERAGENT, nullptr);
  if (set & kSetNoDecoding) curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 1L);
  if (set & kSetResolve) curl_easy_setopt(h, CURLOPT_RESOLVE, nullptr);
}

constexpr const char* kGzipLine = "Accept-Encoding: gzip";
constexpr const char* kNoEncodingLine = "Accept-Encoding:";

// The caller's headers and the lines that keep libcurl's own defaults out.
Error addRequestLines(SList& headerList, const RequestHeaders& headers, bool sendsBody) {
  for (const auto& [name, value] : headers) {
    if (!isToken(name)) return Error::make("invalid header field name " + quote(name));
    if (!validHeaderValue(value)) return Error::make("invalid header field value for " + quote(name));
    // "Name;" is libcurl's way to send a header with an empty value.
    headerList.add(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl's own defaults that the caller did not ask for.
  if (!headers.count("Accept")) headerList.add("Accept:");
  // libcurl asks for 100-continue only before a body of its own.
  if (sendsBody && !headers.count("Expect")) headerList.add("Expect:");
  if (sendsBody && !headers.count("Content-Type")) headerList.add("Content-Type:");
  return {};
}

// The header list of a request without headers of its own or a body, by whether
// it carries the default user agent and asks for gzip: built once and shared by
// every handle (libcurl only reads a list).
const curl_slist* defaultLines(bool agent, bool gzip) {
  static const std::array<SList, 4>* const lists = [] {
    // Never destroyed: transfers may still use them while the process exits.
    auto* all = new std::array<SList, 4>();
    for (int i = 0; i < 4; ++i) {
      if (i & 1) (*all)[i].add(kDefaultUserAgentLine);
      (*all)[i].add(i & 2 ? kGzipLine : kNoEncodingLine);
      addRequestLines((*all)[i], {}, false);  // no headers: nothing to refuse
    }
    return all;
  }();
  return (*lists)[(agent ? 1 : 0) | (gzip ? 2 : 0)].list;
}

// Sets up one hop on a handle that is fresh or was given back cleared. An error
// means the request cannot be sent as it stands.
Error prepare(CURL* h, Hop& hop, SList& headerList, const ExchangePlan& plan, const std::string& urlText,
              const ExchangeRoute& route, const std::optional<ProxyTarget>& proxy) {
  applyTransportOptions(h, *route.transport);
  curl_easy_setopt(h, CURLOPT_URL, urlText.c_str());
  // Transfers to a TLS server that start together wait for the first connection's
  // protocol (known after its handshake) rather than each opening its own: over
  // HTTP/2 they share it. Plain HTTP is HTTP/1.1 here, where waiting gains nothing.
  curl_easy_setopt(h, CURLOPT_PIPEWAIT, plan.url.scheme() == "https" ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, hop.errbuf);

  if (proxy) {
    hop.set |= kSetProxy;
    curl_easy_setopt(h, CURLOPT_PROXY, proxy->host.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYPORT, proxy->port);
    curl_easy_setopt(h, CURLOPT_PROXYTYPE, proxy->type);
    if (proxy->hasCredentials) {
      curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy->username.c_str());
      curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
    }
  }

  const std::string& method = plan.method;
  if (method == "HEAD") {
    hop.set |= kSetMethod;
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" || !plan.body.empty()) {
    hop.set |= kSetMethod;
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  const bool sendsBody = !plan.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (sendsBody && method != "HEAD") {
    hop.set |= kSetBody;
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(plan.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, plan.body.data());
  }

  // The default lines go into the header list rather than through libcurl's
  // options, which format them afresh for every transfer. Through a proxy the
  // user agent stays an option: libcurl sends it on a tunnel's CONNECT as well.
  const bool defaultAgent = !plan.headers.count("User-Agent");
  const bool agentLine = defaultAgent && !proxy;
  hop.gzipAsked = !plan.headers.count("Accept-Encoding") && !plan.headers.count("Range") && method != "HEAD";
  const curl_slist* list = nullptr;
  if (plan.headers.empty() && !sendsBody) {
    list = defaultLines(agentLine, hop.gzipAsked);
  } else {
    if (agentLine) headerList.add(kDefaultUserAgentLine);
    // The handle's option makes libcurl decode the answer; a line in the list
    // keeps it from writing its own.
    if (hop.gzipAsked) headerList.add(kGzipLine);
    else if (!plan.headers.count("Accept-Encoding")) headerList.add(kNoEncodingLine);
    if (Error e = addRequestLines(headerList, plan.headers, sendsBody)) return e;
    list = headerList.list;
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  if (defaultAgent && proxy) {
    hop.set |= kSetAgent;
    curl_easy_setopt(h, CURLOPT_USERAGENT, kDefaultUserAgent);
  }

  if (!hop.gzipAsked) {
    hop.set |= kSetNoDecoding;
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }
  return {};
}

std::string curlMessage(const Hop& hop, CURLcode code) {
  if (hop.errbuf[0]) return hop.errbuf;
  return curl_easy_strerror(code);
}

}  // namespace

bool isReservedRequestHeader(std::string_view name) {
  return name == "Host" || name == "Content-Length" || name == "Transfer-Encoding" || name == "Trailer";
}

struct ExchangeRun::State {
  ExchangePlan plan;
  ExchangeRoute route;
  ResponseHandler* handler = nullptr;
  Context ctx = Context::background();
  std::string originalHost;
  int originalPort = 0;
  int redirects = 0;
  // The hop in flight. The lists go after the handle went back reset, so libcurl
  // never holds on to a freed list.
  std::optional<ProxyTarget> proxy;
  std::string urlText;
  SList headerList;
  SList resolveList;
  // Kept apart: with its error buffer inside, the run's state would be too big
  // for the allocator's per-thread caches, and every request would pay for a
  // slow allocation.
  std::unique_ptr<Hop> hopState = std::make_unique<Hop>();
  Hop& hop = *hopState;
  std::optional<CurlLoop::Easy> easy;
  HostResolver resolve;
  std::string lookupHost;
  long lookupPort = 0;

  void endHop() {
    if (easy && *easy) {
      clearTransferOptions(easy->get(), hop.set);
      easy->keepSettings();
    }
    easy.reset();
    headerList.clear();
    resolveList.clear();
    resolve = nullptr;
    lookupHost.clear();
  }

  // Holds nothing of the exchange that ended (its body, headers, pool, context,
  // proxy credentials, answer) but the room of its URL's text, as far as it is
  // of a usual size, for the next on this thread. The constructor sets the rest.
  void clearForReuse() {
    endHop();
    constexpr size_t kKeptRoom = 4096;
    plan.body = std::string();
    plan.headers.clear();
    route = ExchangeRoute();
    ctx = Context::background();
    redirects = 0;
    proxy.reset();
    if (urlText.capacity() > kKeptRoom) urlText = std::string();
    hop.reset(nullptr);
    hop.headers = ResponseHeaders();
  }
};

// The state of the exchange that ended last on this thread, ready for the next:
// a request costs no allocation of its own state, and its buffers keep their room.
std::unique_ptr<ExchangeRun::State>& ExchangeRun::spareState() {
  thread_local std::unique_ptr<State> spare;
  return spare;
}

std::unique_ptr<ExchangeRun::State> ExchangeRun::takeState() {
  if (auto& spare = spareState()) return std::move(spare);
  return std::make_unique<State>();
}

void ExchangeRun::keepState(std::unique_ptr<State> s) {
  s->clearForReuse();
  if (auto& spare = spareState(); !spare) spare = std::move(s);
}

namespace {
ExchangeOutcome failed(ExchangeOutcome::Phase phase, Error error) {
  ExchangeOutcome o;
  o.phase = phase;
  o.error = std::move(error);
  return o;
}
}  // namespace

ExchangeRun::ExchangeRun(ExchangePlan plan, ExchangeRoute route, ResponseHandler& handler, Context ctx)
    : s_(takeState()) {
  s_->plan = std::move(plan);
  s_->route = std::move(route);
  s_->handler = &handler;
  s_->ctx = std::move(ctx);
  for (auto it = s_->plan.headers.begin(); it != s_->plan.headers.end();) {
    if (isReservedRequestHeader(it->first)) it = s_->plan.headers.erase(it);
    else ++it;
  }
  s_->originalHost = s_->plan.url.host();
  s_->originalPort = s_->plan.url.effectivePort();
}

ExchangeRun::~ExchangeRun() {
  if (s_) keepState(std::move(s_));
}

CURL* ExchangeRun::easy() const { return s_->easy ? s_->easy->get() : nullptr; }
const std::shared_ptr<CurlLoop>& ExchangeRun::pool() const { return s_->route.pool; }
const Context& ExchangeRun::context() const { return s_->ctx; }
std::shared_ptr<CurlLoop> ExchangeRun::release() {
  s_->endHop();
  return std::move(s_->route.pool);
}

bool ExchangeRun::needsLookup() const { return static_cast<bool>(s_->resolve) && !s_->lookupHost.empty(); }

std::optional<ExchangeOutcome> ExchangeRun::prepareHop() {
  using Phase = ExchangeOutcome::Phase;
  State& st = *s_;
  st.endHop();
  const ExchangePlan& plan = st.plan;
  const std::string& scheme = plan.url.scheme();
  if (scheme != "http" && scheme != "https")
    return failed(Phase::beforeHeaders, Error::make("unsupported protocol scheme " + quote(scheme)));
  if (plan.url.host().empty()) return failed(Phase::beforeHeaders, Error::make("no Host in request URL"));

  st.proxy.reset();
  if (st.route.proxy) {
    if (auto p = st.route.proxy()) {
      auto target = proxyTargetFor(*p);
      if (!target) return failed(Phase::beforeHeaders, target.error());
      st.proxy = std::move(*target);
    }
  }

  // The fragment stays with the caller.
  plan.url.writeTo(st.urlText, false);

  st.hop.reset(st.handler);
  st.easy.emplace(st.route.pool->takeEasy());
  if (!*st.easy) return failed(Phase::beforeHeaders, Error::make("cannot create a transfer"));
  if (Error e = prepare(st.easy->get(), st.hop, st.headerList, plan, st.urlText, st.route, st.proxy))
    return failed(Phase::beforeHeaders, e);

  if (st.route.onConnect) {
    if (st.proxy) st.route.onConnect(st.proxy->host, st.proxy->port);
    else st.route.onConnect(plan.url.host(), plan.url.effectivePort());
  }
  // The host the connection goes to (the target's, or the proxy's) is resolved
  // here when a resolver is in force; libcurl gets the addresses, so it never asks
  // the system's resolver for it. IP literals need no lookup.
  if (st.route.resolver) st.resolve = st.route.resolver();
  if (st.resolve) {
    std::string host = st.proxy ? st.proxy->host : plan.url.host();
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (!isIpLiteral(host)) {
      st.lookupHost = std::move(host);
      st.lookupPort = st.proxy ? st.proxy->port : plan.url.effectivePort();
    }
  }
  return std::nullopt;
}

std::optional<ExchangeOutcome> ExchangeRun::resolveHop() {
  State& st = *s_;
  if (!needsLookup()) return std::nullopt;
  auto addresses = st.resolve(st.ctx, st.lookupHost);
  if (!addresses) return failed(ExchangeOutcome::Phase::beforeHeaders, addresses.error());
  std::string entry = st.lookupHost + ":" + std::to_string(st.lookupPort) + ":";
  for (size_t i = 0; i < addresses->size(); ++i) {
    const std::string& a = (*addresses)[i];
    if (i) entry += ',';
    if (a.find(':') != std::string::npos) entry += "[" + a + "]";
    else entry += a;
  }
  st.resolveList.add(entry);
  st.hop.set |= kSetResolve;
  curl_easy_setopt(st.easy->get(), CURLOPT_RESOLVE, st.resolveList.list);
  return std::nullopt;
}

std::optional<ExchangeOutcome> ExchangeRun::finishHop(CURLcode code) {
  using Phase = ExchangeOutcome::Phase;
  State& st = *s_;
  Hop& hop = st.hop;
  ExchangePlan& plan = st.plan;
  if (code == CURLE_ABORTED_BY_CALLBACK && st.ctx.done()) {
    ExchangeOutcome o = failed(hop.headersDone && !hop.redirect ? Phase::body : Phase::beforeHeaders, st.ctx.err());
    o.status = hop.status;
    o.headers = std::move(hop.headers);
    return o;
  }
  if (hop.handlerError) return failed(Phase::handler, hop.handlerError);
  if (hop.stopped) {
    ExchangeOutcome o;
    o.phase = Phase::stopped;
    o.status = hop.status;
    o.headers = std::move(hop.headers);
    return o;
  }
  if (hop.bodyError) return failed(Phase::body, hop.bodyError);
  if (code != CURLE_OK && !(hop.redirect && hop.redirectCut)) {
    const Phase phase = hop.headersDone && !hop.redirect ? Phase::body : Phase::beforeHeaders;
    return failed(phase, Error::make(curlMessage(hop, code)));
  }

  if (!hop.redirect) {
    ExchangeOutcome o;
    o.phase = Phase::complete;
    o.status = hop.status;
    o.headers = std::move(hop.headers);
    return o;
  }

  if (st.redirects >= st.route.transport->config().limits.maxRedirects)
    return failed(Phase::beforeHeaders, Error::make("stopped after " + std::to_string(st.redirects) + " redirects"));
  auto next = plan.url.resolve(*hop.headers.first("Location"));
  if (!next) return failed(Phase::beforeHeaders, Error::make("failed to parse Location header: " + next.error().text()));
  ++st.redirects;
  if ((hop.status == 301 || hop.status == 302 || hop.status == 303) && plan.method != "GET" &&
      plan.method != "HEAD") {
    plan.method = "GET";
    plan.body.clear();
  }
  // Credentials are for the host they were given for.
  if (!sameHost(st.originalHost, st.originalPort, *next)) {
    plan.headers.erase("Authorization");
    plan.headers.erase("Cookie");
    plan.headers.erase("Proxy-Authorization");
  }
  plan.url = std::move(*next);
  return std::nullopt;
}

ExchangeOutcome runExchange(ExchangePlan plan, ExchangeRoute route, ResponseHandler& handler, const Context& ctx) {
  ExchangeRun run(std::move(plan), std::move(route), handler, ctx);
  while (true) {
    if (auto o = run.prepareHop()) return std::move(*o);
    if (auto o = run.resolveHop()) return std::move(*o);
    const CURLcode code = run.pool()->perform(run.easy(), ctx);
    if (auto o = run.finishHop(code)) return std::move(*o);
  }
}

}  // namespace corvel
