#pragma once
// The HTTP client's transport through the native library: each request becomes
// one library request (ids "qrvo-<n>", never repeated in a process), library
// failures become the client's errors by the words of their text.
#include <QCoroTask>
#include <QString>

#include <memory>

#include "app/services/http/http_client.h"
#include "app/services/vuvadar/vuvadar_service.h"

namespace qirvo::services {

class AppHttpClient;

// On the lower-cased text, first match wins: "timeout"/"超时" connection
// time-out, "cancel"/"取消" cancelled, "connect"/"连接" connection error, else unknown.
HttpErrorKind classifyVuvaDarError(const QString& error);

// The next request id of the process.
QString nextVuvaDarRequestId();

class VuvaDarClientAdapter final : public HttpClientAdapter {
 public:
  // The adapter does not own the service: a process-wide client must not keep
  // the library's service past its owner (a gone service fails as unknown).
  explicit VuvaDarClientAdapter(std::weak_ptr<VuvaDarService> service, VuvaDarLogSink log = defaultVuvaDarLogSink());

  // Time limit: the connect and the receive time-outs together, capped by the
  // caller's own wait, rounded up to whole seconds (never 0); 10 without any.
  // A stop of `cancel` cancels the library's request, which then fails as
  // cancelled and frees its worker.
  QCoro::Task<HttpAdapterResponse> fetch(HttpRequestOptions options, std::optional<BodyStream> body,
                                         std::stop_token cancel) override;

  // The library request for a merged client request (the id drawn by the caller);
  // throws HttpClientError (unknown) for a body that is not UTF-8.
  static VuvaDarHttpRequest toLibraryRequest(const HttpRequestOptions& options, const std::optional<BodyStream>& body,
                                             QString id);

 private:
  std::weak_ptr<VuvaDarService> service_;
  VuvaDarLogSink log_;
};

// Replaces the holder's transport by the library's and says so under "Request".
void installVuvaDarAdapter(AppHttpClient& holder, std::weak_ptr<VuvaDarService> service,
                           const VuvaDarLogSink& log = defaultVuvaDarLogSink());

}  // namespace qirvo::services
