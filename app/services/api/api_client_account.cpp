// The account requests of the API client: how it carries the credentials and
// what it tells the backend about this device.
#include "app/services/api/api_client.h"

#include "app/account/session/installation_id.h"
#include "app/platform/command_runner.h"
#include "app/platform/device_info.h"

namespace qirvo::services {
namespace {

using account::TempWebTokenData;
using account::TokenInfo;
using account::UserInfo;

const QString kTokenInfoPath = QStringLiteral("/client-auth/token-info");
const QString kRefreshAppTokenPath = QStringLiteral("/client-auth/refresh-app-token");
const QString kUserInfoPath = QStringLiteral("/user/info");
const QString kTempWebTokenPath = QStringLiteral("/client-auth/generate-temp-web-token");

template <class T>
ApiClient::Reader<T> recordReader() {
  return [](const Json& data) { return T::fromJson(data); };
}

}  // namespace

QMap<QString, QString> ApiClient::authHeaders(std::optional<QString> token) const {
  const QString bearer = token ? *token : appToken_.value_or(QString());
  return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + bearer},
          {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
}

QCoro::Task<QString> ApiClient::getDeviceName() {
  std::shared_ptr<platform::DeviceInfo> info = identity_.deviceInfo;
  if (!info) info = std::make_shared<platform::ScutilDeviceInfo>(std::make_shared<platform::ProcessCommandRunner>());
  const DeviceNameSources sources = identity_.nameSources;
  auto query = info->computerName();
  const std::optional<QString> computerName = co_await std::move(query);
  co_return resolveDeviceName(computerName, sources);
}

QCoro::Task<Json> ApiClient::deviceBody() {
  std::function<QCoro::Task<QString>()> installationId = identity_.installationId;
  QString id;
  if (installationId) {
    auto task = installationId();
    id = co_await std::move(task);
  } else {
    auto task = account::processInstallationId().get();
    id = co_await std::move(task);
  }
  auto nameTask = getDeviceName();
  const QString name = co_await std::move(nameTask);
  Json body = Json::object();
  body["device_id"] = id.toStdString();
  body["device_name"] = name.toStdString();
  co_return body;
}

QCoro::Task<ApiResponse<TokenInfo>> ApiClient::getTokenInfo() {
  auto task = authedRequest<TokenInfo>(recordReader<TokenInfo>(), QStringLiteral("GET"), kTokenInfoPath, std::nullopt);
  co_return co_await std::move(task);
}

QCoro::Task<ApiResponse<TokenInfo>> ApiClient::refreshAppToken() {
  auto bodyTask = deviceBody();
  Json body = co_await std::move(bodyTask);
  auto task = authedRequest<TokenInfo>(recordReader<TokenInfo>(), QStringLiteral("POST"), kRefreshAppTokenPath,
                                       std::move(body));
  co_return co_await std::move(task);
}

QCoro::Task<ApiResponse<TokenInfo>> ApiClient::exchangeLoginToken(QString apiBaseUrl, QString loginToken) {
  auto bodyTask = deviceBody();
  Json body = co_await std::move(bodyTask);
  RequestOptions options{.headers = authHeaders(loginToken), .notifyTokenInvalid = false};
  auto task = request<TokenInfo>(QStringLiteral("POST"), apiBaseUrl + kRefreshAppTokenPath, std::move(body),
                                 recordReader<TokenInfo>(), std::move(options));
  co_return co_await std::move(task);
}

QCoro::Task<ApiResponse<UserInfo>> ApiClient::getUserInfo() {
  auto task = authedRequest<UserInfo>(recordReader<UserInfo>(), QStringLiteral("GET"), kUserInfoPath, std::nullopt);
  co_return co_await std::move(task);
}

QCoro::Task<ApiResponse<TempWebTokenData>> ApiClient::generateTempWebToken() {
  auto task = authedRequest<TempWebTokenData>(recordReader<TempWebTokenData>(), QStringLiteral("POST"),
                                              kTempWebTokenPath, std::nullopt);
  co_return co_await std::move(task);
}

}  // namespace qirvo::services
