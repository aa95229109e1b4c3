#include "app/proxies/subscription/node_profile_request.h"

#include "app/services/api/api_client.h"

namespace qirvo::proxies {

QCoro::Task<NodeProfileReply> getNodeProfile(services::ApiClient& api) {
  if (!api.appToken() || !api.apiBaseUrl()) {
    NodeProfileReply reply;
    reply.code = services::kNoAuthCode;
    reply.msg = "未设置认证信息";
    co_return reply;
  }
  services::ApiClient::Reader<account::NodeProfileData> reader = [](const records::Json& data) {
    return account::NodeProfileData::fromJson(data);
  };
  services::ApiClient::RequestOptions options;
  options.headers = QMap<QString, QString>{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *api.appToken()},
                                           {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
  const QString url = *api.apiBaseUrl() + QStringLiteral("/nodes/profile");
  auto call = api.request<account::NodeProfileData>(QStringLiteral("GET"), url, std::nullopt, std::move(reader),
                                                    std::move(options));
  co_return co_await std::move(call);
}

}  // namespace qirvo::proxies
