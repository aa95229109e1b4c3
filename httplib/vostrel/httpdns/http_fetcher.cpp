#include "httplib/vostrel/httpdns/http_fetcher.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include "httplib/common/url.h"

namespace corvel::httpdns {
namespace {

constexpr size_t kMaxBody = size_t{1} << 20;

struct Transfer {
  const Context* ctx = nullptr;
  HttpResponse response;
  bool tooLarge = false;
  char errbuf[CURL_ERROR_SIZE] = {};
};

std::string reasonFor(long status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    const size_t sp = line.find(' ');
    std::string rest = sp == std::string_view::npos ? std::string() : std::string(line.substr(sp + 1));
    long status = 0;
    size_t i = 0;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) status = status * 10 + (rest[i++] - '0');
    t.response.status = status;
    std::string reason = trimSpace(std::string_view(rest).substr(i));
    if (reason.empty()) reason = reasonFor(status);
    t.response.statusText = std::to_string(status) + (reason.empty() ? "" : " " + reason);
    t.response.body.clear();
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t.response.body.size() + n > kMaxBody) {
    t.tooLarge = true;
    return 0;
  }
  t.response.body.append(data, n);
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->done() ? 1 : 0;
}

CURLcode installStore(CURL*, void* sslctx, void* user) {
  auto* provider = static_cast<const TrustStoreProvider*>(user);
  X509_STORE* store = (*provider)();
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslctx), store);  // takes the reference
  return CURLE_OK;
}

long millis(Duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 1 ? 1 : static_cast<long>(ms);
}

}  // namespace

HttpFetcher::HttpFetcher(HttpFetcherOptions options) : options_(std::move(options)) {}

HttpFetcher::~HttpFetcher() {
  for (void* h : idle_) curl_easy_cleanup(static_cast<CURL*>(h));
}

void* HttpFetcher::takeHandle() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      void* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  return curl_easy_init();
}

void HttpFetcher::putHandle(void* h) {
  curl_easy_reset(static_cast<CURL*>(h));  // keeps the handle's connections
  std::lock_guard lock(mu_);
  if (idle_.size() < options_.maxIdleHandles) {
    idle_.push_back(h);
    return;
  }
  curl_easy_cleanup(static_cast<CURL*>(h));
}

Result<HttpResponse> HttpFetcher::get(const Context& ctx, const std::string& urlText, bool* requestError) {
  if (requestError) *requestError = false;
  auto url = Url::parse(urlText);
  if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->host().empty()) {
    if (requestError) *requestError = true;
    if (!url) return url.error();
    return errorf("unsupported URL %q", url->scheme() + "://" + url->hostPort());
  }
  if (Error e = ctx.err()) return e;

  CURL* h = static_cast<CURL*>(takeHandle());
  if (!h) {
    if (requestError) *requestError = true;
    return Error::make("cannot create a transfer");
  }
  Transfer t;
  t.ctx = &ctx;

  std::string target = urlText;
  std::string connectTo;
  curl_slist* headers = nullptr;
  curl_slist* connectList = nullptr;
  const bool https = url->scheme() == "https";
  if (https && !options_.tlsServerName.empty() && options_.tlsServerName != url->host()) {
    // The URL names the fixed TLS name; the connection still goes to the address
    // the caller gave, and the Host header stays that address.
    const std::string port = std::to_string(url->effectivePort());
    std::string sni = options_.tlsServerName;
    if (sni.find(':') != std::string::npos) sni = "[" + sni + "]";
    const std::string hostOnly = url->hostIsIpv6() ? "[" + url->host() + "]" : url->host();
    std::string rest = urlText.substr(urlText.find("://") + 3);
    const size_t slash = rest.find('/');
    rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    target = "https://" + sni + ":" + port + rest;
    connectTo = sni + ":" + port + ":" + hostOnly + ":" + port;
    connectList = curl_slist_append(connectList, connectTo.c_str());
    headers = curl_slist_append(headers, ("Host: " + url->hostPort()).c_str());
  }
  headers = curl_slist_append(headers, "Accept:");

  curl_easy_setopt(h, CURLOPT_URL, target.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options_.followRedirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, 90L);
  Duration limit = options_.timeout;
  if (auto d = ctx.deadline()) {
    const auto left = std::chrono::duration_cast<Duration>(*d - SteadyClock::now());
    if (left < limit || limit <= Duration::zero()) limit = left;
  }
  if (limit > Duration::zero()) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, millis(limit));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (connectList) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connectList);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  if (https) {
    if (options_.trustStore) {
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, installStore);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &options_.trustStore);
    } else {
      // Without a store there is nothing a certificate could be checked against.
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    }
  }

  const CURLcode code = curl_easy_perform(h);
  curl_slist_free_all(headers);
  curl_slist_free_all(connectList);
  putHandle(h);

  if (code == CURLE_ABORTED_BY_CALLBACK && ctx.done()) return ctx.err();
  if (code == CURLE_OPERATION_TIMEDOUT && ctx.done()) return ctx.err();
  if (t.tooLarge) return Error::make("response body too large");
  if (code != CURLE_OK) {
    std::string message = t.errbuf[0] ? t.errbuf : curl_easy_strerror(code);
    // libcurl names the rewritten host; the caller knows the address.
    return Error::make(message);
  }
  return std::move(t.response);
}

}  // namespace corvel::httpdns
