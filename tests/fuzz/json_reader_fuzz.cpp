// The strict JSON reader: what it reads, the writer writes, and that reads back
// the same. A request record read in one pass reads as the document reads it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "httplib/client/http_client.h"
#include "httplib/common/json.h"

namespace {

bool sameRecord(const corvel::Result<corvel::HttpRequestRecord>& a,
                const corvel::Result<corvel::HttpRequestRecord>& b) {
  if (!a || !b) return !a && !b && a.error().text() == b.error().text();
  return a->id == b->id && a->method == b->method && a->url == b->url && a->proxyUrl == b->proxyUrl &&
         a->body == b->body && a->headers == b->headers && a->timeout == b->timeout && a->skipVerify == b->skipVerify;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  corvel::HttpRequestRecord record;
  const corvel::Error e = corvel::readHttpRequestRecord(text, record);
  if (!sameRecord(e ? corvel::Result<corvel::HttpRequestRecord>(e) : corvel::Result<corvel::HttpRequestRecord>(record),
                  corvel::readHttpRequestRecordGeneral(text)))
    std::abort();
  auto value = corvel::parseJson(text);
  if (!value) return 0;
  const std::string written = corvel::writeJson(*value);
  auto again = corvel::parseJson(written);
  if (!again || corvel::writeJson(*again) != written) std::abort();
  return 0;
}
