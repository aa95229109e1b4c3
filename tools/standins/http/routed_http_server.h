#pragma once
// One HTTP/1.1 server on loopback for tests and stand-ins: a route table of
// method and path, scripted replies (whole ones with an optional delay, or raw
// bytes written as the route likes: slow, broken, never), HTTPS with a given
// certificate (the test CA's), and a record of every request it read.
//
// Each connection has its own thread; requests on it are served in turn
// (keep-alive) until a reply closes it, the client goes, or the server stops.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qirvo::standins {

struct HttpRequest {
  std::string method;
  std::string target;    // path and query as sent
  std::string path;      // target up to "?"
  std::string rawQuery;  // after "?", undecoded
  std::map<std::string, std::string> query;    // decoded; "+" reads as a blank
  std::map<std::string, std::string> headers;  // lower-case names; repeated ones joined with ","
  std::string body;
  std::map<std::string, std::string> pathParams;  // the {name} segments of the route that serves it

  // Empty when absent.
  std::string header(const std::string& lowerCaseName) const;
  std::string param(const std::string& name) const;
};

struct HttpReply {
  HttpReply() = default;
  HttpReply(int status, std::string body, std::string contentType = "text/plain")
      : status(status), body(std::move(body)), contentType(std::move(contentType)) {}

  int status = 200;
  std::string body;
  std::string contentType = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // before anything is sent
  bool close = false;                  // end the connection after this reply

  // Faults of a misbehaving peer. Each one that makes the framing untrue (a cut,
  // a false length) also ends the connection after the reply.
  struct Chunk {
    std::chrono::milliseconds after{0};  // pause before this piece
    std::string bytes;
  };
  std::vector<Chunk> chunks;           // when set, the body in timed pieces (`body` is not sent)
  std::optional<size_t> contentLength;  // the length announced; the real one when absent
  std::optional<size_t> cutAfter;       // the connection ends after this many body bytes
  bool hang = false;                    // never answers; holds the connection until the client goes

  // What the body amounts to: the pieces joined, or `body`.
  std::string fullBody() const;
};

// The connection of one request, for routes that write the reply themselves.
class HttpExchange {
 public:
  virtual ~HttpExchange() = default;
  // Writes raw bytes; false once the client has gone.
  virtual bool send(const std::string& bytes) = 0;
  // Waits, but returns at once when the server stops.
  virtual void pause(std::chrono::milliseconds d) = 0;
  // Holds the connection open without answering until the client goes or the server stops.
  virtual void hang() = 0;
};

// Whether a route's path pattern (see RoutedHttpServer::route) takes the path;
// fills the {name} segments.
bool matchRoutePath(const std::string& pattern, const std::string& path, std::map<std::string, std::string>& params);

// "a=1&b=%20" -> {a: "1", b: " "}; "+" reads as a blank.
std::map<std::string, std::string> parseQueryString(const std::string& rawQuery);

struct RoutedHttpServerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 0;  // 0: one the system picks
  // Both set: HTTPS with this certificate chain and key (PEM files).
  std::filesystem::path certificatePem;
  std::filesystem::path privateKeyPem;
};

class RoutedHttpServer {
 public:
  using Options = RoutedHttpServerOptions;
  using Handler = std::function<HttpReply(const HttpRequest&)>;
  // Writes its reply through the exchange; the connection closes afterwards.
  using RawHandler = std::function<void(const HttpRequest&, HttpExchange&)>;

  RoutedHttpServer();
  explicit RoutedHttpServer(Options options);  // throws std::runtime_error when it cannot listen
  // A server whose one route takes every request (a scripted origin).
  explicit RoutedHttpServer(RawHandler everyRequest, Options options = {});
  ~RoutedHttpServer();
  RoutedHttpServer(const RoutedHttpServer&) = delete;
  RoutedHttpServer& operator=(const RoutedHttpServer&) = delete;

  // Routes are tried in the order added; the first match serves. method: "GET",
  // ... or "*" for any. path: matched exactly, where a segment "{name}" stands
  // for any one non-empty segment (given to the handler in pathParams), and as
  // a prefix when it ends in "*" ("/api/*", "/*" for everything). Without a
  // match: 404 "not found". Routes may be added while the server runs.
  RoutedHttpServer& route(const std::string& method, const std::string& path, Handler handler);
  RoutedHttpServer& route(const std::string& method, const std::string& path, HttpReply reply);
  RoutedHttpServer& routeRaw(const std::string& method, const std::string& path, RawHandler handler);

  uint16_t port() const { return port_; }
  bool tls() const;
  std::string hostPort() const;                         // "127.0.0.1:41234"
  std::string url(const std::string& path = "/") const;  // with http or https

  std::vector<HttpRequest> requests() const;
  size_t requestCount() const;
  size_t connectionCount() const;  // accepted so far
  // Blocks until n requests have been read (false after the timeout).
  bool waitForRequests(size_t n, std::chrono::milliseconds timeout) const;

  // A complete raw answer with Content-Length and Connection: close.
  static std::string rawResponse(int status, const std::string& body, const std::vector<std::string>& headers = {});

 private:
  struct Route {
    std::string method, path;
    Handler handler;  // one of the two
    RawHandler raw;
  };
  struct Impl;
  class Connection;
  void acceptLoop();
  void serve(int fd);
  // Serves one request; false when the connection is to end.
  bool serveOne(Connection& conn, const HttpRequest& req);
  bool stopping() const;
  void pause(std::chrono::milliseconds d);

  Options options_;
  uint16_t port_ = 0;
  std::unique_ptr<Impl> impl_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<Route> routes_;
  std::vector<HttpRequest> requests_;
  size_t connections_ = 0;
};

}  // namespace qirvo::standins
