#pragma once
// The request that deletes the signed-in user's account. The service's API
// names none, so it is a setting: a method and a path under the API base URL,
// sent with the session's credentials. Without it nothing is sent and the
// answer says deletion is unavailable, so no one is told "Account deleted"
// while the account and its data remain.
//
//   ApiEnvelopeHead reply = co_await deleteAccount(api, container.read(accountDeletionRequestProvider));
#include <QCoroTask>
#include <QString>

#include "app/services/api/api_client.h"
#include "app/state/provider/provider.h"

namespace qirvo::account {

inline constexpr const char* kDeletionUnsupportedCode = "UNSUPPORTED";
inline constexpr const char* kDeletionUnsupportedMessage =
    "Account deletion is not available here; please contact support";
// "METHOD /path", e.g. "POST /user/delete-account"; unset or malformed: no
// request. A test seam (test_seams.h): a release build sends none.
inline constexpr const char* kAccountDeletionRequestVariable = "QIRVO_ACCOUNT_DELETION_REQUEST";

struct AccountDeletionRequest {
  QString method;
  QString path;  // appended to the API base URL
  bool isSet() const { return !method.isEmpty() && path.startsWith(QLatin1Char('/')); }
  bool operator==(const AccountDeletionRequest&) const = default;

  // "METHOD /path"; anything else gives the unset request.
  static AccountDeletionRequest parse(const QString& text);
};

// The setting's value: from kAccountDeletionRequestVariable where the build
// reads test seams, unset otherwise.
extern const state::Provider<AccountDeletionRequest> accountDeletionRequestProvider;

// The backend's envelope; without a request, `success` false with the code
// "UNSUPPORTED" and nothing sent.
QCoro::Task<services::ApiEnvelopeHead> deleteAccount(services::ApiClient& api, AccountDeletionRequest request);

}  // namespace qirvo::account
