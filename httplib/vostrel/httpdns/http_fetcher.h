#pragma once
// The client's own HTTP GETs on libcurl: no proxy ever, the system's resolver
// for names, connections kept on a small set of reusable handles.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "httplib/common/context.h"
#include "httplib/common/result.h"
#include "httplib/vostrel/httpdns/types.h"

namespace corvel::httpdns {

struct HttpResponse {
  long status = 0;
  std::string statusText;  // "503 Service Unavailable"
  std::string body;
};

struct HttpFetcherOptions {
  Duration timeout{std::chrono::seconds(5)};  // the whole exchange
  bool followRedirects = true;
  // HTTPS only: the name sent and verified in place of the URL's host.
  std::string tlsServerName;
  TrustStoreProvider trustStore;
  size_t maxIdleHandles = 10;
};

class HttpFetcher {
 public:
  explicit HttpFetcher(HttpFetcherOptions options);
  ~HttpFetcher();
  HttpFetcher(const HttpFetcher&) = delete;
  HttpFetcher& operator=(const HttpFetcher&) = delete;

  // "create_request" / "http_request" failures come back as the plain causes;
  // the caller decides how to name them. `requestError` tells which one it was.
  Result<HttpResponse> get(const Context& ctx, const std::string& url, bool* requestError = nullptr);

 private:
  void* takeHandle();
  void putHandle(void* h);

  HttpFetcherOptions options_;
  std::mutex mu_;
  std::vector<void*> idle_;
};

}  // namespace corvel::httpdns
