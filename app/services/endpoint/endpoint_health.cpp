#include "app/services/endpoint/endpoint_health.h"

#include <QUrl>

#include "app/services/http/vuvadar_client_adapter.h"
#include "app/services/vuvadar/vuvadar_service.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/sensitive/sensitive_value.h"

namespace qirvo::services {

std::shared_ptr<HttpClient> createHttpClient(Millis connectTimeout, std::shared_ptr<VuvaDarService> service,
                                             Millis receiveTimeout) {
  std::shared_ptr<HttpClientAdapter> adapter;
  if (service) adapter = std::make_shared<VuvaDarClientAdapter>(service);
  return std::make_shared<HttpClient>(HttpBaseOptions{.connectTimeout = connectTimeout,
                                                      .receiveTimeout = receiveTimeout,
                                                      .responseType = ResponseType::plain},
                                      std::move(adapter));
}

QCoro::Task<bool> checkEndpointHealth(FeatureFlagConfig endpoint, std::shared_ptr<VuvaDarService> service,
                                      Millis connectTimeout, Millis receiveTimeout) {
  if (!endpoint.isUsable()) co_return false;
  const QString host = QString::fromStdString(endpoint.resolvedHostURL());
  try {
    const std::shared_ptr<HttpClient> client = createHttpClient(connectTimeout, std::move(service), receiveTimeout);
    HttpRequestOptions request;
    request.uri = QUrl(host + QStringLiteral("/healthcheck"));
    const HttpResponse response = co_await client->request(std::move(request));
    co_return response.statusCode == 200;
  } catch (const std::exception& e) {
    shell::appLogger().tagError(QString::fromLatin1(kAntiLostLogTag),
                                QStringLiteral("健康检查失败 (") + shell::SensitiveValue(host).toString() +
                                    QStringLiteral("): ") + shell::sensitiveVuvaDarMessage(QString::fromUtf8(e.what())));
  }
  co_return false;
}

}  // namespace qirvo::services
