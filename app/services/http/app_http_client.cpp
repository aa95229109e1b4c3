#include "app/services/http/app_http_client.h"

namespace qirvo::services {

AppHttpClient::AppHttpClient(std::shared_ptr<HttpClientAdapter> adapter) : client_({}, std::move(adapter)) {
  client_.addInterceptor({.onRequest = [text = userAgent_](HttpRequestOptions& request) {
    if (!text->isEmpty()) request.headers.set(QStringLiteral("User-Agent"), *text);
  }});
}

AppHttpClient& appHttpClient() {
  // Never destroyed: requests may still be in flight while the process ends.
  static auto* holder = new AppHttpClient();
  return *holder;
}

}  // namespace qirvo::services
