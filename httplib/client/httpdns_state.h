#pragma once
// The HTTPDNS switch of the library and its status record. Resolver sets are not
// built by this version: a configuration that turns HTTPDNS on is refused (and
// recorded), so the system's resolver stays in use.
#include <mutex>
#include <string>
#include <string_view>

#include "httplib/client/http_client.h"
#include "httplib/client/log_events.h"

namespace corvel {

class HttpdnsState {
 public:
  explicit HttpdnsState(LogEvents& events) : events_(events) {}

  // The HTTPDNS envelope in, {"ok":true} or {"ok":false,"error":...} out.
  std::string setHTTPDNSConfig(std::string_view text);
  std::string getHTTPDNSStatus() const;

 private:
  std::string disableHTTPDNS();

  LogEvents& events_;
  std::mutex configMutex_;
};

std::string jsonError(const std::string& message);

}  // namespace corvel
