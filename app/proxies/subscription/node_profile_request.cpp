/*
 * Asks the backend for the profile through the API client's authenticated request, with a reader
 * that turns the reply's JSON into NodeProfileData. The client is held by reference and has to
 * live until the task ends.
 */
#include "app/proxies/subscription/node_profile_request.h"

#include "app/services/api/api_client.h"

namespace qirvo::proxies {

QCoro::Task<NodeProfileReply> getNodeProfile(services::ApiClient& api) {
  services::ApiClient::Reader<account::NodeProfileData> reader = [](const records::Json& data) {
    return account::NodeProfileData::fromJson(data);
  };
  auto call = api.authedRequest<account::NodeProfileData>(std::move(reader), QStringLiteral("GET"),
                                                          QStringLiteral("/nodes/profile"), std::nullopt);
  co_return co_await std::move(call);
}

}  // namespace qirvo::proxies
