// The request for the signed-in user's subscription profile.
#pragma once

#include <QCoroTask>

#include "app/account/models/account_replies.h"
#include "app/services/models/api_response.h"

namespace qirvo::services {
class ApiClient;
}

namespace qirvo::proxies {

using NodeProfileReply = services::ApiResponse<account::NodeProfileData>;

// GET "/nodes/profile" with the stored credentials, its `data` read as
// NodeProfileData; "NO_AUTH" without a request when they are missing.
QCoro::Task<NodeProfileReply> getNodeProfile(services::ApiClient& api);

}  // namespace qirvo::proxies
