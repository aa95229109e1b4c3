// What an HTTP server sends the DNS transports' client: the bytes arrive in pieces
// of any size (the first input byte picks them), the connection may end at any
// point, and a kept connection's leftover bytes start the next response. Parsing
// must fail cleanly, keep to its limits, and never use more bytes than it got.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "httplib/vostrel/transport/http_message.h"

using corvel::vostrel::transport::HttpResponseReader;

namespace {

// Feeds as the client does: the header first, then the body.
void readOne(std::string& stream, size_t piece, std::string& pending) {
  HttpResponseReader reader;
  bool body = false;
  while (!reader.failed() && !reader.complete()) {
    if (!body && reader.headerComplete()) {
      if (reader.status() < 100 || reader.status() > 999) std::abort();
      reader.readBody();
      body = true;
      continue;
    }
    if (stream.empty()) {
      reader.feedEof();
      break;
    }
    const size_t n = std::min(piece, stream.size());
    pending.append(stream, 0, n);
    stream.erase(0, n);
    const size_t before = pending.size();
    reader.feed(pending);
    if (pending.size() > before) std::abort();
  }
  if (reader.complete()) {
    if (reader.takeBody().size() > HttpResponseReader::kMaxBodyBytes) std::abort();
    (void)reader.keepAlive();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string pending;
  // Two responses at most, as a kept connection would carry them.
  readOne(stream, piece, pending);
  stream.insert(0, pending);
  pending.clear();
  readOne(stream, piece, pending);
  return 0;
}
