// URLs: parsing, writing back and resolving references never go wrong.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "httplib/common/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = corvel::Url::parse(text);
  // The shortcut for plain forms reads exactly as the general reader does.
  auto general = corvel::Url::parseGeneral(text);
  if (static_cast<bool>(url) != static_cast<bool>(general)) std::abort();
  if (url && (url->toString() != general->toString() || url->host() != general->host() ||
              url->port() != general->port() || url->path() != general->path() ||
              url->hasQuery() != general->hasQuery() || url->hostIsIpv6() != general->hostIsIpv6()))
    std::abort();
  if (url) {
    auto again = corvel::Url::parse(url->toString());
    if (!again || again->toString() != url->toString()) std::abort();
    (void)url->username();
    (void)url->password();
    (void)url->effectivePort();
  }
  static const corvel::Url base = *corvel::Url::parse("http://h:81/a/b/c?q=1");
  (void)base.resolve(text);
  (void)corvel::parseFormQuery(text);
  return 0;
}
