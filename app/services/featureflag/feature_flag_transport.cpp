/*
 * Provides one transport that sends nothing and one that posts JSON through its own HttpClient.
 * The HTTP one lets the client's errors pass through and adds its own for an answer that cannot be
 * parsed. Both refuse streams by throwing from openStream(), which leaves the caller to refresh by
 * itself.
 */
#include "app/services/featureflag/feature_flag_transport.h"

#include "app/services/http/vuvadar_client_adapter.h"
#include "app/shell/logging/stack_trace.h"

namespace qirvo::services {

FeatureFlagTransport::~FeatureFlagTransport() = default;

QCoro::Task<std::optional<Json>> CacheOnlyFeatureFlagTransport::evaluate(QUrl, Json) { co_return std::nullopt; }

QCoro::Task<void> CacheOnlyFeatureFlagTransport::openStream(QUrl) {
  throw FeatureFlagStreamRefused("No streaming from the local cache", {});
  // Never reached, but a co_return makes this function a coroutine, so the refusal arrives where
  // the task is awaited.
  co_return;
}

FeatureFlagHttpTransport::FeatureFlagHttpTransport(std::weak_ptr<VuvaDarService> service, VuvaDarLogSink log)
    : FeatureFlagHttpTransport(std::make_shared<VuvaDarClientAdapter>(std::move(service), log), log) {}

FeatureFlagHttpTransport::FeatureFlagHttpTransport(std::shared_ptr<HttpClientAdapter> adapter, VuvaDarLogSink log)
    : log_(std::move(log)), client_({}, std::move(adapter)) {
  client_.options().connectTimeout = kTimeout;
  client_.options().receiveTimeout = kTimeout;
  // The body stays text whatever its content type, so evaluate() does the parsing itself and can
  // report an answer that is not JSON.
  client_.options().responseType = ResponseType::plain;
}

QCoro::Task<std::optional<Json>> FeatureFlagHttpTransport::evaluate(QUrl url, Json body) {
  HttpRequestOptions request{.method = QStringLiteral("POST"), .uri = std::move(url)};
  request.headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
  request.data = std::move(body);
  HttpResponse response = co_await client_.request(std::move(request));
  const auto* text = std::get_if<QString>(&response.data);
  if (!text) throw std::runtime_error("The feature-flag service sent no text");
  try {
    co_return Json::parse(text->toStdString());
  } catch (const Json::parse_error&) {
    throw std::runtime_error("The feature-flag service's answer is not JSON");
  }
}

QCoro::Task<void> FeatureFlagHttpTransport::openStream(QUrl) {
  if (log_) log_(VuvaDarLogLevel::info, QString::fromLatin1(kLogTag), QStringLiteral("SSE not supported, will use polling"));
  throw FeatureFlagStreamRefused("SSE not supported in VuvaDar mode", shell::currentStackTrace());
  co_return;
}

}  // namespace qirvo::services
