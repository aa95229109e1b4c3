#pragma once
// Whether an endpoint of the feature-flag service answers, and the HTTP clients
// that endpoint selection and discovery use.
#include <QCoroTask>

#include <memory>
#include <string>

#include "app/services/endpoint/discovery_settings.h"
#include "app/services/http/http_client.h"
#include "app/services/models/feature_flag_config.h"

namespace qirvo::services {

class VuvaDarService;

inline constexpr const char* kAntiLostLogTag = "ANTI_LOST";
inline constexpr const char* kRemoteConfigLogTag = "REMOTE_CONFIG";

// A client with these time-outs whose transport is the native library when a
// service is given, the platform's own otherwise. Answers come back as text.
std::shared_ptr<HttpClient> createHttpClient(Millis connectTimeout, std::shared_ptr<VuvaDarService> service,
                                             Millis receiveTimeout);

// GET <resolved host>/healthcheck: true exactly for status 200. An unusable
// endpoint is false without a request; a failed request is false with an error line.
QCoro::Task<bool> checkEndpointHealth(FeatureFlagConfig endpoint, std::shared_ptr<VuvaDarService> service,
                                      Millis connectTimeout = Millis(5000), Millis receiveTimeout = Millis(5000));

}  // namespace qirvo::services
