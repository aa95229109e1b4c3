#pragma once
// HTTP/1.1 messages of the HTTP-based DNS transports, parsed and written by
// Boost.Beast. No I/O happens here: Beast's own I/O needs Boost.Asio, and the
// transports keep their sockets, TLS and deadlines on the library's one
// standalone asio runtime.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "httplib/common/error.h"

namespace corvel::vostrel::transport {

// The bytes of one request. A Content-Length goes with a body, and with every
// POST (an empty one too).
std::string writeHttpRequest(const std::string& method, const std::string& target, const std::string& host,
                             const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body);

// Reads one response from the bytes a server sends, in whatever pieces they
// arrive: status line, headers, a body by Content-Length, chunks or the end of
// the connection.
class HttpResponseReader {
 public:
  static constexpr size_t kMaxHeaderBytes = 64 * 1024;
  static constexpr size_t kMaxBodyBytes = 4 * 1024 * 1024;

  HttpResponseReader();
  ~HttpResponseReader();
  HttpResponseReader(const HttpResponseReader&) = delete;
  HttpResponseReader& operator=(const HttpResponseReader&) = delete;

  // Parses what it can of `pending` and erases what it used; bytes after the end
  // of the response stay there. Until the header is complete it stops after the
  // header; readBody() lets it go on into the body.
  void feed(std::string& pending);
  // The server closed the connection.
  void feedEof();
  void readBody();

  bool failed() const { return static_cast<bool>(error_); }
  const Error& error() const { return error_; }
  bool headerComplete() const;
  bool complete() const;

  int status() const;
  // The connection can carry another request once this response is complete.
  bool keepAlive() const;
  std::string takeBody();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Error error_;
  Error bodyError_;  // found with the header (a declared length over the limit), reported for the body
};

}  // namespace corvel::vostrel::transport
