#pragma once
// The application's shared HTTP client: one client whose interceptor sets
// "User-Agent" to the holder's text whenever that text is not empty. Start-up
// replaces its transport by the native library's (installVuvaDarAdapter); the
// container wiring keeps the text current.
#include <QString>

#include <memory>

#include "app/services/http/http_client.h"

namespace qirvo::services {

class AppHttpClient {
 public:
  explicit AppHttpClient(std::shared_ptr<HttpClientAdapter> adapter = nullptr);

  HttpClient& client() { return client_; }
  const QString& userAgent() const { return *userAgent_; }
  void setUserAgent(QString text) { *userAgent_ = std::move(text); }

 private:
  std::shared_ptr<QString> userAgent_ = std::make_shared<QString>();  // empty at first
  HttpClient client_;
};

// The process's holder, created on first use.
AppHttpClient& appHttpClient();

}  // namespace qirvo::services
