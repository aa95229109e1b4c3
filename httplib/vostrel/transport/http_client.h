#pragma once
// The small HTTP/1.1 client of the HTTP-based DNS transports. Each transport has
// its own: no proxy, no dialer, host names to the system's resolver, idle
// connections kept for reuse, no User-Agent, no time-out of its own (the query's
// context bounds every request). Messages are Beast's (http_message.h); sockets
// and TLS are the runtime's.
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "httplib/common/url.h"
#include "httplib/vostrel/core/io_runtime.h"
#include "httplib/vostrel/core/tls.h"

namespace corvel::vostrel::transport {

struct HttpResponse {
  int status = 0;
  std::string body;
  Error bodyError;  // the status and headers came, the body did not
};

class HttpClient {
 public:
  // serverName: the TLS name to verify (empty: the URL's host).
  HttpClient(std::shared_ptr<IoRuntime> runtime, const TrustStoreProvider& trust, bool insecureSkipVerify,
             std::string serverName);
  ~HttpClient();

  // On the loop. Arguments are taken by value: the coroutine starts after the
  // caller's full expression has ended. readBodyOnError: read the body of a status other than 200 too.
  asio::awaitable<Result<HttpResponse>> roundTrip(QueryScope& scope, Url url, std::string method,
                                                  std::vector<std::pair<std::string, std::string>> headers,
                                                  std::string body, bool readBodyOnError);
  void CloseIdleConnections();
  size_t idleCount() const;

 private:
  struct Conn;
  asio::awaitable<Result<std::unique_ptr<Conn>>> dial(QueryScope& scope, const Url& url);
  std::unique_ptr<Conn> takeIdle(const std::string& key);
  void putIdle(std::unique_ptr<Conn> conn);

  std::shared_ptr<IoRuntime> runtime_;
  bool insecureSkipVerify_;
  std::string serverName_;
  std::unique_ptr<asio::ssl::context> tls_;
  Error tlsError_;
  mutable std::mutex mu_;
  std::multimap<std::string, std::unique_ptr<Conn>> idle_;
};

}  // namespace corvel::vostrel::transport
