#pragma once
// Requests and downloads described by JSON records, over the two shared
// transports (one verifying server certificates, one not), with the global proxy,
// the request ids and the registry of pending requests that cancellation uses.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "httplib/client/exchange.h"
#include "httplib/client/pending_requests.h"
#include "httplib/client/transport.h"
#include "httplib/common/json.h"

namespace corvel {

class HttpClient {
 public:
  explicit HttpClient(std::shared_ptr<const TransportConfig> config);

  // HttpRequest JSON in, HttpResponse JSON out; never fails otherwise.
  std::string doRequest(std::string_view text);
  // The same without waiting: `done` gets the HttpResponse JSON once, on a thread
  // of the library (a connection pool's, or the background pool's), never the caller's.
  void doRequestAsync(std::string_view text, std::function<void(std::string)> done);
  // FileDownloadRequest JSON in, FileDownloadResponse JSON out.
  std::string downloadToFile(std::string_view text);

  // Empty clears the global proxy; a text that is not a URL leaves it as it is.
  void setProxy(std::string_view text);
  std::optional<Url> dynamicProxy() const;

  bool cancelRequest(const std::string& id) { return pending_.cancel(id); }
  size_t cancelAllRequests() { return pending_.cancelAll(); }
  std::string generateRequestID();

  // Both shared transports connect afresh for new requests.
  void closeIdleConnections();
  // Ends the threads of both shared transports' pools; later transfers fail.
  void stopPools();

  // Where host names are resolved while HTTPDNS is on; set once at start-up.
  void setResolverSource(std::function<HostResolver()> source) { resolverSource_ = std::move(source); }
  // Told the host and port of every connection a hop makes; set once at start-up.
  void setConnectObserver(std::function<void(const std::string& host, long port)> observer) {
    connectObserver_ = std::move(observer);
  }

  const ClientLimits& limits() const { return config_->limits; }

 private:
  struct PreparedRequest;
  class AsyncExchange;
  PreparedRequest prepareRequest(std::string_view text);
  Duration timeLimit(int64_t timeoutSeconds) const;
  // The shared transport, or a private copy of it for a request's own proxy; the
  // error is the proxy URL's.
  Result<ExchangeRoute> routeFor(bool skipVerify, const std::string& proxyUrl);


  std::shared_ptr<const TransportConfig> config_;
  std::function<HostResolver()> resolverSource_;
  std::function<void(const std::string& host, long port)> connectObserver_;
  Transport secure_;
  Transport insecure_;
  mutable std::shared_mutex proxyMutex_;
  std::optional<Url> proxy_;
  std::atomic<uint64_t> counter_{0};
  PendingRequests pending_;
};

// The members of a request record.
struct HttpRequestRecord {
  std::string id, method, url, proxyUrl, body;
  std::vector<std::pair<std::string, std::string>> headers;  // in the record's order
  int64_t timeout = 0;
  bool skipVerify = false;
};
// Into a record as it is made (every member at its default). The error is the
// JSON reader's, naming the fault or the member of a wrong type.
Error readHttpRequestRecord(std::string_view text, HttpRequestRecord& out);
// The same through the JSON document alone, without the one-pass reading of the
// usual records: for checks that both agree.
Result<HttpRequestRecord> readHttpRequestRecordGeneral(std::string_view text);

// The members of a record's `headers`: one per header, values joined with ", ".
Json responseHeadersJson(const ResponseHeaders& headers);
// The same object written straight into a record.
void writeResponseHeaders(JsonWriter& w, const ResponseHeaders& headers);
// Failure forms of the two response records.
std::string errorResponse(const std::string& id, const std::string& message);
std::string downloadErrorResponse(const std::string& id, const std::string& message);

}  // namespace corvel
