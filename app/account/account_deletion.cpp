#include "app/account/account_deletion.h"

#include <QRegularExpression>

#include "app/shell/settings/test_seams.h"

namespace qirvo::account {

AccountDeletionRequest AccountDeletionRequest::parse(const QString& text) {
  static const QRegularExpression form(QStringLiteral("^\\s*([A-Za-z]+)\\s+(/\\S*)\\s*$"));
  const QRegularExpressionMatch match = form.match(text);
  if (!match.hasMatch()) return {};
  return {match.captured(1).toUpper(), match.captured(2)};
}

const state::Provider<AccountDeletionRequest> accountDeletionRequestProvider{
    "accountDeletionRequestProvider",
    [](state::Ref&) {
      return AccountDeletionRequest::parse(platform::testSeam(kAccountDeletionRequestVariable).value_or(QString()));
    },
    state::Lifetime::keepAlive};

QCoro::Task<services::ApiEnvelopeHead> deleteAccount(services::ApiClient& api, AccountDeletionRequest request) {
  if (!request.isSet())
    co_return services::ApiEnvelopeHead{false, kDeletionUnsupportedCode, kDeletionUnsupportedMessage};
  services::ApiClient::Reader<std::string> noData;  // the envelope alone tells the outcome
  auto call = api.authedRequest<std::string>(std::move(noData), request.method, request.path, std::nullopt);
  const services::ApiResponse<std::string> reply = co_await std::move(call);
  co_return services::ApiEnvelopeHead{reply.success, reply.code, reply.msg};
}

}  // namespace qirvo::account
