#include "httplib/vostrel/transport/http_message.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>

namespace corvel::vostrel::transport {
namespace {

namespace http = boost::beast::http;

// Texts of our own for what a caller may meet; the rest carries Beast's wording.
Error parseError(const boost::beast::error_code& ec) {
  switch (static_cast<http::error>(ec.value())) {
    case http::error::end_of_stream: return Error::make("EOF");
    case http::error::partial_message: return Error::make("unexpected EOF");
    case http::error::body_limit: return Error::make("http: response body too large");
    case http::error::header_limit: return Error::make("http: response header too large");
    case http::error::bad_version:
    case http::error::bad_reason:
    case http::error::bad_line_ending: return Error::make("malformed HTTP response");
    case http::error::bad_status: return Error::make("malformed HTTP status code");
    case http::error::bad_field:
    case http::error::bad_value:
    case http::error::bad_obs_fold: return Error::make("malformed HTTP header");
    case http::error::bad_content_length: return Error::make("malformed Content-Length");
    case http::error::bad_transfer_encoding:
    case http::error::bad_chunk:
    case http::error::bad_chunk_extension: return Error::make("malformed chunked encoding");
    default: return Error::make("http: " + ec.message());
  }
}

}  // namespace

std::string writeHttpRequest(const std::string& method, const std::string& target, const std::string& host,
                             const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
  http::request<http::string_body> req;
  req.version(11);
  req.method_string(method);
  req.target(target);
  req.set(http::field::host, host);
  for (const auto& [name, value] : headers) req.insert(name, value);
  req.body() = body;
  if (!body.empty() || method == "POST") req.content_length(body.size());
  http::request_serializer<http::string_body> writer(req);
  std::string out;
  boost::beast::error_code ec;
  while (!ec && !writer.is_done()) {
    writer.next(ec, [&](boost::beast::error_code&, const auto& buffers) {
      out += boost::beast::buffers_to_string(buffers);
      writer.consume(boost::beast::buffer_bytes(buffers));
    });
  }
  return out;
}

struct HttpResponseReader::Impl {
  http::response_parser<http::string_body> parser;
};

HttpResponseReader::HttpResponseReader() : impl_(std::make_unique<Impl>()) {
  impl_->parser.header_limit(kMaxHeaderBytes);
  impl_->parser.body_limit(kMaxBodyBytes);
  impl_->parser.eager(false);
}

HttpResponseReader::~HttpResponseReader() = default;

void HttpResponseReader::feed(std::string& pending) {
  auto& p = impl_->parser;
  size_t used = 0;
  while (!failed() && !bodyError_ && !p.is_done() && used < pending.size()) {
    boost::beast::error_code ec;
    const size_t n = p.put(boost::asio::const_buffer(pending.data() + used, pending.size() - used), ec);
    used += n;
    if (ec == http::error::need_more) break;
    if (ec == http::error::body_limit && !p.eager()) {
      bodyError_ = parseError(ec);
      break;
    }
    if (ec) error_ = parseError(ec);
    if ((p.is_header_done() && !p.eager()) || n == 0) break;
  }
  pending.erase(0, used);
}

void HttpResponseReader::feedEof() {
  if (failed() || bodyError_ || impl_->parser.is_done()) return;
  if (!impl_->parser.is_header_done()) {  // not a whole header yet (perhaps not a byte)
    error_ = Error::make("EOF");
    return;
  }
  boost::beast::error_code ec;
  impl_->parser.put_eof(ec);
  if (ec) error_ = parseError(ec);
}

void HttpResponseReader::readBody() {
  impl_->parser.eager(true);
  if (bodyError_) error_ = bodyError_;
}

bool HttpResponseReader::headerComplete() const { return impl_->parser.is_header_done() || bodyError_; }
bool HttpResponseReader::complete() const { return !failed() && impl_->parser.is_done(); }

int HttpResponseReader::status() const { return static_cast<int>(impl_->parser.get().result_int()); }

bool HttpResponseReader::keepAlive() const {
  const auto& p = impl_->parser;
  return p.is_done() && p.keep_alive() && !p.need_eof();
}

std::string HttpResponseReader::takeBody() { return std::move(impl_->parser.get().body()); }

}  // namespace corvel::vostrel::transport
