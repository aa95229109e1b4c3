#pragma once
// The platform's transport for the HTTP client: QNetworkAccessManager on the
// thread that first uses it (the proxy comes from the application's proxy
// factory). The connect time-out runs until the answer's headers are in, the
// receive time-out between two reads of the body.
#include <QCoroTask>

#include <memory>

#include "app/services/http/http_client.h"

class QNetworkAccessManager;

namespace qirvo::services {

class QtNetworkAdapter final : public HttpClientAdapter {
 public:
  // Without timers the system's.
  explicit QtNetworkAdapter(std::shared_ptr<async::TimerFactory> timers = nullptr);
  ~QtNetworkAdapter() override;

  QCoro::Task<HttpAdapterResponse> fetch(HttpRequestOptions options, std::optional<BodyStream> body,
                                         std::stop_token cancel) override;

 private:
  std::shared_ptr<async::TimerFactory> timers_;
  std::unique_ptr<QNetworkAccessManager> manager_;
};

}  // namespace qirvo::services
